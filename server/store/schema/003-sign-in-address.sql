-- The address a sign-in was last used from, so that a lock still spares its owner after a restart.
ALTER TABLE verified ADD COLUMN address TEXT;
