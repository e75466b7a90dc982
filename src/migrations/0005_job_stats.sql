-- Transfer figures of one finished job, read from the output of its run.
-- A NULL value means the output did not say. The row goes with its job.
CREATE TABLE IF NOT EXISTS job_stats (
    job_id INTEGER PRIMARY KEY REFERENCES jobs(id) ON DELETE CASCADE,
    bytes_sent INTEGER,
    bytes_received INTEGER,
    total_size INTEGER,
    files_total INTEGER,
    files_transferred INTEGER,
    files_deleted INTEGER
);
