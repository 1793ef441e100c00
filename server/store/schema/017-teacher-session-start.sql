-- When each teacher's session began, which ends it after a while however much it is used; a
-- session kept before counts from its last use.
ALTER TABLE teacher_sessions ADD COLUMN started BIGINT;
UPDATE teacher_sessions SET started = seen WHERE started IS NULL;
