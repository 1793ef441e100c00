-- A class's name is one of its kind among its teacher's classes only. SQLite changes no constraint
-- in place: the table is made again with its ids, while the students' and the banks' references
-- to it go unchecked until the end of the migration (see SqliteEngine::migrate).
CREATE TABLE classes_new (id {rowid}, name TEXT NOT NULL, name_key TEXT NOT NULL,
    teacher_id {int} NOT NULL REFERENCES teachers(id));
INSERT INTO classes_new (id, name, name_key, teacher_id) SELECT id, name, name_key, teacher_id FROM classes;
DROP TABLE classes;
ALTER TABLE classes_new RENAME TO classes;
CREATE UNIQUE INDEX IF NOT EXISTS classes_by_teacher ON classes(teacher_id, name_key);
