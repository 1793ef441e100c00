-- The tables of the first packaged release: accounts, their allowances, the bank, the draws and
-- the explanations. Column types in braces are the engine's (see Engine::withTypes).
CREATE TABLE IF NOT EXISTS users (id {rowid}, name TEXT NOT NULL UNIQUE,
    salt {blob} NOT NULL, pbkdf2 {blob} NOT NULL, iterations {int} NOT NULL,
    score {int} NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS allowances (user_id {int} NOT NULL REFERENCES users(id),
    type {int} NOT NULL, remaining {int} NOT NULL, PRIMARY KEY (user_id, type));
CREATE TABLE IF NOT EXISTS questions (id {rowid}, type {int} NOT NULL,
    level {int} NOT NULL, free {int} NOT NULL, kaoyan {int} NOT NULL,
    provider TEXT NOT NULL, picture TEXT NOT NULL, audio TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS subquestions (question_id {int} NOT NULL REFERENCES questions(id),
    no {int} NOT NULL, title TEXT NOT NULL, text TEXT NOT NULL, a TEXT NOT NULL, b TEXT NOT NULL,
    c TEXT NOT NULL, d TEXT NOT NULL, score {int} NOT NULL, answer TEXT NOT NULL,
    PRIMARY KEY (question_id, no));
CREATE TABLE IF NOT EXISTS history (seq {serial},
    user_id {int} NOT NULL REFERENCES users(id), question_id {int} NOT NULL REFERENCES questions(id),
    UNIQUE (user_id, question_id));
CREATE TABLE IF NOT EXISTS explanations (id {rowid},
    question_id {int} NOT NULL REFERENCES questions(id), user_id {int} REFERENCES users(id),
    author TEXT NOT NULL, text TEXT NOT NULL, UNIQUE (question_id, user_id));
