-- The browsers each teacher signed in from (keyed hashes of their door cookies): a lock spares them.
CREATE TABLE IF NOT EXISTS teacher_doors (teacher_id {int} NOT NULL REFERENCES teachers(id),
    door {blob} NOT NULL, seq BIGINT NOT NULL, PRIMARY KEY (teacher_id, door));
