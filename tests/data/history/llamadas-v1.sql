-- A history file of the first schema version, as that version wrote it: the
-- statements its migration ran, then three calls of the kinds it kept (a number
-- with a name, a withheld number, a call with no report at all).
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS calls ( id INTEGER PRIMARY KEY AUTOINCREMENT, start_ms INTEGER NOT NULL, utc_offset INTEGER NOT NULL, number TEXT NOT NULL DEFAULT '', reason INTEGER NOT NULL DEFAULT 0, name TEXT NOT NULL DEFAULT '', rings INTEGER NOT NULL DEFAULT 1);
CREATE INDEX IF NOT EXISTS calls_newest ON calls(start_ms DESC, id DESC);
PRAGMA user_version=1;
INSERT INTO calls (start_ms, utc_offset, number, reason, name, rings) VALUES (1709975885000, 3600, '955550123', 0, 'ANA GÓMEZ', 3);
INSERT INTO calls (start_ms, utc_offset, number, reason, name, rings) VALUES (1709975945000, 3600, '', 2, '', 1);
INSERT INTO calls (start_ms, utc_offset, number, reason, name, rings) VALUES (1709976005000, 3600, '', 0, '', 2);
