-- A database of the day names that look alike were compared: keys of the names, confirmed draws.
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
ALTER TABLE users ADD COLUMN lookalike TEXT;
CREATE INDEX IF NOT EXISTS users_name_key ON users(name_key);
CREATE INDEX IF NOT EXISTS users_lookalike ON users(lookalike);
CREATE INDEX IF NOT EXISTS questions_rules ON questions(type, level);
CREATE INDEX IF NOT EXISTS history_by_user ON history(user_id, seq);
INSERT INTO users (id, name, salt, pbkdf2, iterations, score, name_key, lookalike)
    VALUES (1, 'Zoé', 'salt', 'key', 20000, 30, 'zoé', 'kept');
INSERT INTO questions VALUES (1, 1, 1, 0, 0, 'Mme Martin', 'p1.gif', '');
INSERT INTO questions VALUES (2, 1, 1, 0, 0, 'Mme Martin', 'p2.gif', '');
INSERT INTO history (seq, user_id, question_id, confirmed) VALUES (1, 1, 1, 1);
INSERT INTO history (seq, user_id, question_id, confirmed) VALUES (2, 1, 2, 0);
INSERT INTO verified VALUES (1, 'tag', '192.0.2.1');
