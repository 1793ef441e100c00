-- A teacher's signed-in browsers: the SHA-256 of each session's cookie, and when it was last used.
CREATE TABLE IF NOT EXISTS teacher_sessions (id {blob} PRIMARY KEY,
    teacher_id {int} NOT NULL REFERENCES teachers(id), seen BIGINT NOT NULL);
-- The banks that teachers brought from their pages, each hers; a question is in one at most.
CREATE TABLE IF NOT EXISTS banks (id {rowid}, teacher_id {int} NOT NULL REFERENCES teachers(id),
    name TEXT NOT NULL, name_key TEXT NOT NULL, UNIQUE (teacher_id, name_key));
-- The banks a class draws from; a class without any draws from every one.
CREATE TABLE IF NOT EXISTS class_banks (class_id {int} NOT NULL REFERENCES classes(id),
    bank_id {int} NOT NULL REFERENCES banks(id), PRIMARY KEY (class_id, bank_id));
-- A bank file checked and waiting for its teacher's confirmation, by the SHA-256 of its key.
CREATE TABLE IF NOT EXISTS bank_uploads (id {blob} PRIMARY KEY,
    teacher_id {int} NOT NULL REFERENCES teachers(id), name TEXT NOT NULL, data {blob} NOT NULL,
    at BIGINT NOT NULL);
-- The teacher's bank each question came in, if it came from the teachers' pages.
ALTER TABLE questions ADD COLUMN bank_id {int} REFERENCES banks(id);
CREATE INDEX IF NOT EXISTS questions_bank ON questions(bank_id);
