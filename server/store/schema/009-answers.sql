-- The first answer of each student to each sub-question, and how often it was answered again; the
-- request id of the last one counted, so that a report sent twice counts once.
CREATE TABLE IF NOT EXISTS answers (user_id {int} NOT NULL REFERENCES users(id),
    question_id {int} NOT NULL REFERENCES questions(id), sub_no {int} NOT NULL, letter TEXT NOT NULL,
    correct {int} NOT NULL, at BIGINT NOT NULL, again {int} NOT NULL DEFAULT 0, request TEXT,
    PRIMARY KEY (user_id, question_id, sub_no));
-- A question's answers over a class, for the teachers' report.
CREATE INDEX IF NOT EXISTS answers_by_question ON answers(question_id);
