-- When each draw was made (seconds since the epoch), for a student's last practice.
ALTER TABLE history ADD COLUMN drawn_at BIGINT;
