-- A class's name is one of its kind among its teacher's classes only. PostgreSQL named the
-- column's own constraint after the table and column.
ALTER TABLE classes DROP CONSTRAINT IF EXISTS classes_name_key_key;
CREATE UNIQUE INDEX IF NOT EXISTS classes_by_teacher ON classes(teacher_id, name_key);
