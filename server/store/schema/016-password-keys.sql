-- Argon2id keys in their encoded form; the columns of the earlier PBKDF2 keys stay for the
-- accounts not yet signed in since (see AccountStore::keyValues).
ALTER TABLE users ADD COLUMN password_key TEXT;
ALTER TABLE teachers ADD COLUMN password_key TEXT;
