-- A question of a bank its teacher deleted, kept for the draws and answers that name it, never
-- drawn or shown again.
ALTER TABLE questions ADD COLUMN deleted {int} NOT NULL DEFAULT 0;
