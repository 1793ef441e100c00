-- The answer log: every answer each student gave, one row each, in the order the service took
-- them (`seq`, which the students' clients page by). The client's own id of the answer is
-- unique over every account (an id another account used is refused); a report of a client of an
-- earlier version is logged without one. `given` is when it was given (ms since 1970, the
-- client's clock), `arrived` when it came (ms, the service's); the verdict is the bank's, the
-- points, type and level what the client showed and drew.
CREATE TABLE IF NOT EXISTS answer_log (seq {serial},
    user_id {int} NOT NULL REFERENCES users(id), answer_id TEXT UNIQUE,
    given BIGINT NOT NULL, arrived BIGINT NOT NULL,
    question_id {int} NOT NULL REFERENCES questions(id), sub_no {int} NOT NULL,
    letter TEXT NOT NULL, correct {int} NOT NULL, score {int} NOT NULL,
    type {int} NOT NULL, level {int} NOT NULL, review {int} NOT NULL, older {int} NOT NULL);
CREATE INDEX IF NOT EXISTS answer_log_by_user ON answer_log(user_id, seq);
-- A student's answers to each sub-question in the order given, for her reviews.
CREATE INDEX IF NOT EXISTS answer_log_by_sub ON answer_log(user_id, question_id, sub_no, given);
-- When each sub-question's review falls due (the Julian day of the service's local date), as the
-- student's clients schedule it from the log (AnswerStore::reschedule); no row: not scheduled.
CREATE TABLE IF NOT EXISTS review_due (user_id {int} NOT NULL REFERENCES users(id),
    question_id {int} NOT NULL, sub_no {int} NOT NULL, due {int} NOT NULL,
    PRIMARY KEY (user_id, question_id, sub_no));
-- When each account was made (users.created, seconds since 1970), which no answer may come
-- before, is added by this version's step (Schema.cpp), where it is added only when missing.
