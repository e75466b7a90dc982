-- Settings of one sync pair that the HTTP API does not carry: written by
-- tidewellctl, read by the engine and the scheduler at each use. A NULL
-- value means "take the configuration's".
CREATE TABLE IF NOT EXISTS pair_settings (
    sync_pair_id INTEGER PRIMARY KEY REFERENCES sync_pairs(id) ON DELETE CASCADE,
    -- Deletion guard. max_delete_percent: 0 to 100, or -1 for no limit.
    max_delete_percent INTEGER,
    min_delete_files INTEGER,
    -- An empty text names no marker.
    source_marker TEXT,
    refuse_empty_source INTEGER,
    -- The next run started before this moment may pass the thresholds once.
    allow_deletes_until DATETIME,
    -- Snapshot mode and its retention rules (NULL: the default rules).
    snapshots INTEGER NOT NULL DEFAULT 0,
    snapshot_keep TEXT,
    -- Dead-man's switch: hours without a success (0: off), and the moment
    -- the last "pair.stale" notification went out (NULL: not stale).
    stale_after_hours INTEGER,
    stale_notified_at DATETIME
);
