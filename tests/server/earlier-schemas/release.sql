-- A database of the first packaged release, with an account, a question, a draw and an explanation.
CREATE TABLE users (id {rowid}, name TEXT NOT NULL UNIQUE, salt {blob} NOT NULL, pbkdf2 {blob} NOT NULL,
    iterations {int} NOT NULL, score {int} NOT NULL DEFAULT 0);
CREATE TABLE allowances (user_id {int} NOT NULL REFERENCES users(id), type {int} NOT NULL,
    remaining {int} NOT NULL, PRIMARY KEY (user_id, type));
CREATE TABLE questions (id {rowid}, type {int} NOT NULL, level {int} NOT NULL, free {int} NOT NULL,
    kaoyan {int} NOT NULL, provider TEXT NOT NULL, picture TEXT NOT NULL, audio TEXT NOT NULL);
CREATE TABLE subquestions (question_id {int} NOT NULL REFERENCES questions(id), no {int} NOT NULL,
    title TEXT NOT NULL, text TEXT NOT NULL, a TEXT NOT NULL, b TEXT NOT NULL, c TEXT NOT NULL,
    d TEXT NOT NULL, score {int} NOT NULL, answer TEXT NOT NULL, PRIMARY KEY (question_id, no));
CREATE TABLE history (seq {serial}, user_id {int} NOT NULL REFERENCES users(id),
    question_id {int} NOT NULL REFERENCES questions(id), UNIQUE (user_id, question_id));
CREATE TABLE explanations (id {rowid}, question_id {int} NOT NULL REFERENCES questions(id),
    user_id {int} REFERENCES users(id), author TEXT NOT NULL, text TEXT NOT NULL,
    UNIQUE (question_id, user_id));
INSERT INTO users (id, name, salt, pbkdf2, iterations, score) VALUES (1, 'Zoé', 'salt', 'key', 20000, 30);
INSERT INTO users (id, name, salt, pbkdf2, iterations, score) VALUES (2, 'LÉO', 'salt', 'key', 20000, 0);
INSERT INTO allowances VALUES (1, 1, 4);
INSERT INTO questions VALUES (1, 1, 1, 0, 0, 'Mme Martin', 'p1.gif', '');
INSERT INTO subquestions VALUES (1, 1, '', 'Où est Léa ?', 'A. Ici', 'B. Là', '', '', 1, 'A');
INSERT INTO history (seq, user_id, question_id) VALUES (1, 1, 1);
INSERT INTO explanations (id, question_id, user_id, author, text) VALUES (1, 1, 2, 'LÉO', 'Ici.');
