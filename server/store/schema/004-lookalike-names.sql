-- Names that look alike are compared (the keys of the accounts there are written by Schema.cpp).
ALTER TABLE users ADD COLUMN lookalike TEXT;
CREATE INDEX IF NOT EXISTS users_lookalike ON users(lookalike);
