-- Each account form's attempt, by address and second, for the limit per hour.
CREATE TABLE IF NOT EXISTS sign_ups (address TEXT NOT NULL, at BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS sign_ups_by_address ON sign_ups(address, at);
CREATE INDEX IF NOT EXISTS sign_ups_by_time ON sign_ups(at);
CREATE TABLE IF NOT EXISTS sign_ins (user_id {int} PRIMARY KEY REFERENCES users(id),
    at BIGINT NOT NULL);
-- Passwords a teacher set anew, for running services to forget the old sign-in tags.
CREATE TABLE IF NOT EXISTS password_resets (user_id {int} NOT NULL REFERENCES users(id),
    at BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS password_resets_by_time ON password_resets(at);
-- The secrets that every instance on the database shares.
CREATE TABLE IF NOT EXISTS secrets (name TEXT PRIMARY KEY, value {blob} NOT NULL);
CREATE TABLE IF NOT EXISTS throttle (kind TEXT NOT NULL, key TEXT NOT NULL, failures {int} NOT NULL,
    last_failure {int} NOT NULL, locked_until {int} NOT NULL DEFAULT 0, PRIMARY KEY (kind, key));
-- A tag that another instance verified, looked up by this one.
CREATE INDEX IF NOT EXISTS verified_tag ON verified(tag);
-- The devices (keyed hashes of their tokens) each user signed in from: a lock spares them.
CREATE TABLE IF NOT EXISTS known_devices (user_id {int} NOT NULL REFERENCES users(id),
    device {blob} NOT NULL, PRIMARY KEY (user_id, device));
-- The one password check in flight per name, across every instance, and until when.
CREATE TABLE IF NOT EXISTS checks (name_key TEXT PRIMARY KEY, until BIGINT NOT NULL);
-- The keys that failed lately, which every instance reads a few times a second (LockWatch).
CREATE INDEX IF NOT EXISTS throttle_by_failure ON throttle(last_failure);
