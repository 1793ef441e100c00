-- Each draw's first answers, counted as they are kept (AnswerStore::record), which is all a
-- class's report reads of its students' answers; the answers kept before are counted by Schema.cpp.
ALTER TABLE history ADD COLUMN answered {int} NOT NULL DEFAULT 0;
ALTER TABLE history ADD COLUMN answered_right {int} NOT NULL DEFAULT 0;
ALTER TABLE history ADD COLUMN wrong_a {int} NOT NULL DEFAULT 0;
ALTER TABLE history ADD COLUMN wrong_b {int} NOT NULL DEFAULT 0;
ALTER TABLE history ADD COLUMN wrong_c {int} NOT NULL DEFAULT 0;
ALTER TABLE history ADD COLUMN wrong_d {int} NOT NULL DEFAULT 0;
ALTER TABLE history ADD COLUMN last_answer BIGINT;
