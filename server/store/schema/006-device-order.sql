-- The order in which each user's devices became known, so that the oldest go first.
ALTER TABLE known_devices ADD COLUMN seq BIGINT NOT NULL DEFAULT 0;
