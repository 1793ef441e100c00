-- A database of the day teachers and classes came, a class's name unique on the whole database;
-- a student in a class with a wrong answer to her draw, which the draws did not count yet.
CREATE TABLE users (id {rowid}, name TEXT NOT NULL UNIQUE, salt {blob} NOT NULL, pbkdf2 {blob} NOT NULL,
    iterations {int} NOT NULL, score {int} NOT NULL DEFAULT 0, name_key TEXT);
CREATE TABLE allowances (user_id {int} NOT NULL REFERENCES users(id), type {int} NOT NULL,
    remaining {int} NOT NULL, PRIMARY KEY (user_id, type));
CREATE TABLE questions (id {rowid}, type {int} NOT NULL, level {int} NOT NULL, free {int} NOT NULL,
    kaoyan {int} NOT NULL, provider TEXT NOT NULL, picture TEXT NOT NULL, audio TEXT NOT NULL);
CREATE TABLE subquestions (question_id {int} NOT NULL REFERENCES questions(id), no {int} NOT NULL,
    title TEXT NOT NULL, text TEXT NOT NULL, a TEXT NOT NULL, b TEXT NOT NULL, c TEXT NOT NULL,
    d TEXT NOT NULL, score {int} NOT NULL, answer TEXT NOT NULL, PRIMARY KEY (question_id, no));
CREATE TABLE history (seq {serial}, user_id {int} NOT NULL REFERENCES users(id),
    question_id {int} NOT NULL REFERENCES questions(id), confirmed {int} NOT NULL DEFAULT 0,
    UNIQUE (user_id, question_id));
CREATE TABLE explanations (id {rowid}, question_id {int} NOT NULL REFERENCES questions(id),
    user_id {int} REFERENCES users(id), author TEXT NOT NULL, text TEXT NOT NULL,
    UNIQUE (question_id, user_id));
CREATE TABLE verified (user_id {int} PRIMARY KEY REFERENCES users(id), tag {blob} NOT NULL, address TEXT);
CREATE TABLE sign_ups (address TEXT NOT NULL, at BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS sign_ups_by_address ON sign_ups(address, at);
CREATE INDEX IF NOT EXISTS sign_ups_by_time ON sign_ups(at);
CREATE TABLE sign_ins (user_id {int} PRIMARY KEY REFERENCES users(id), at BIGINT NOT NULL);
CREATE TABLE password_resets (user_id {int} NOT NULL REFERENCES users(id), at BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS password_resets_by_time ON password_resets(at);
CREATE TABLE known_devices (user_id {int} NOT NULL REFERENCES users(id), device {blob} NOT NULL,
    seq BIGINT NOT NULL DEFAULT 0, PRIMARY KEY (user_id, device));
CREATE TABLE explanation_marks (question_id {int} PRIMARY KEY, mark BIGINT NOT NULL);
CREATE TABLE checks (name_key TEXT PRIMARY KEY, until BIGINT NOT NULL);
CREATE TABLE secrets (name TEXT PRIMARY KEY, value {blob} NOT NULL);
CREATE TABLE throttle (kind TEXT NOT NULL, key TEXT NOT NULL, failures {int} NOT NULL,
    last_failure {int} NOT NULL, locked_until {int} NOT NULL DEFAULT 0, PRIMARY KEY (kind, key));
CREATE TABLE teachers (id {rowid}, name TEXT NOT NULL UNIQUE, name_key TEXT NOT NULL UNIQUE,
    lookalike TEXT NOT NULL, salt {blob} NOT NULL, pbkdf2 {blob} NOT NULL, iterations {int} NOT NULL);
CREATE TABLE answers (user_id {int} NOT NULL REFERENCES users(id),
    question_id {int} NOT NULL REFERENCES questions(id), sub_no {int} NOT NULL, letter TEXT NOT NULL,
    correct {int} NOT NULL, at BIGINT NOT NULL, again {int} NOT NULL DEFAULT 0, request TEXT,
    PRIMARY KEY (user_id, question_id, sub_no));
CREATE INDEX IF NOT EXISTS throttle_by_failure ON throttle(last_failure);
CREATE TABLE classes (id {rowid}, name TEXT NOT NULL, name_key TEXT NOT NULL UNIQUE,
    teacher_id {int} NOT NULL REFERENCES teachers(id));
ALTER TABLE history ADD COLUMN request TEXT;
ALTER TABLE users ADD COLUMN class_id {int} REFERENCES classes(id);
ALTER TABLE users ADD COLUMN lookalike TEXT;
CREATE INDEX IF NOT EXISTS users_name_key ON users(name_key);
CREATE INDEX IF NOT EXISTS users_lookalike ON users(lookalike);
CREATE INDEX IF NOT EXISTS questions_rules ON questions(type, level);
CREATE INDEX IF NOT EXISTS history_by_user ON history(user_id, seq);
CREATE UNIQUE INDEX IF NOT EXISTS history_request ON history(user_id, request) WHERE request IS NOT NULL;
CREATE INDEX IF NOT EXISTS verified_tag ON verified(tag);
CREATE INDEX IF NOT EXISTS users_class ON users(class_id);
INSERT INTO teachers VALUES (1, 'Mme Dupont', 'mme dupont', 'mme dupont', 'salt', 'key', 1);
INSERT INTO teachers VALUES (2, 'M. Martin', 'm. martin', 'm. martin', 'salt', 'key', 1);
INSERT INTO classes VALUES (7, '高一(3)班', '高一(3)班', 1);
INSERT INTO users (id, name, salt, pbkdf2, iterations, score, name_key, lookalike, class_id)
    VALUES (1, 'Zoé', 'salt', 'key', 20000, 30, 'zoé', 'zoe', 7);
INSERT INTO questions VALUES (1, 1, 1, 0, 0, 'Mme Martin', 'p1.gif', '');
INSERT INTO history (seq, user_id, question_id, confirmed, request) VALUES (1, 1, 1, 1, 'r1');
INSERT INTO answers VALUES (1, 1, 1, 'B', 0, 1000, 2, 'a1');
INSERT INTO answers VALUES (1, 1, 2, 'A', 1, 1200, 0, 'a2');
