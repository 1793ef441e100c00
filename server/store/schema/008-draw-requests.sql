-- The request id of each draw, so that a draw sent twice is charged once.
ALTER TABLE history ADD COLUMN request TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS history_request ON history(user_id, request)
    WHERE request IS NOT NULL;
