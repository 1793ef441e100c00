-- A mark that each new explanation of a question raises, in the transaction that adds it: what an
-- instance built from the question's explanations stays good while it is the same.
CREATE TABLE IF NOT EXISTS explanation_marks (question_id {int} PRIMARY KEY, mark BIGINT NOT NULL);
