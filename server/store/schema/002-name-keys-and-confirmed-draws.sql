-- Names compared case-folded (the keys of the accounts there are written by Schema.cpp), and a
-- draw charged once the client confirms it. The draws kept before were paid for when shown.
ALTER TABLE users ADD COLUMN name_key TEXT;
ALTER TABLE history ADD COLUMN confirmed {int} NOT NULL DEFAULT 0;
UPDATE history SET confirmed = 1;
-- The sign-in tags that a password check verified, which spare the derivation next time.
CREATE TABLE IF NOT EXISTS verified (user_id {int} PRIMARY KEY REFERENCES users(id),
    tag {blob} NOT NULL);
CREATE INDEX IF NOT EXISTS users_name_key ON users(name_key);
CREATE INDEX IF NOT EXISTS questions_rules ON questions(type, level);
-- A user's history in the order drawn, without a sort.
CREATE INDEX IF NOT EXISTS history_by_user ON history(user_id, seq);
