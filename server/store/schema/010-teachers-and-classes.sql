-- The teachers, whose accounts are apart from the students', their classes, and each student's
-- class if a teacher put her in one. A class's name was then one of its kind on the whole database.
CREATE TABLE IF NOT EXISTS teachers (id {rowid}, name TEXT NOT NULL UNIQUE, name_key TEXT NOT NULL UNIQUE,
    lookalike TEXT NOT NULL, salt {blob} NOT NULL, pbkdf2 {blob} NOT NULL, iterations {int} NOT NULL);
CREATE TABLE IF NOT EXISTS classes (id {rowid}, name TEXT NOT NULL, name_key TEXT NOT NULL UNIQUE,
    teacher_id {int} NOT NULL REFERENCES teachers(id));
ALTER TABLE users ADD COLUMN class_id {int} REFERENCES classes(id);
CREATE INDEX IF NOT EXISTS users_class ON users(class_id);
