import { describe, expect, it } from 'vitest';
import type { Job, JobLog } from '../api/types';
import { explainError } from './errorCodes';
import { buildErrorReport, buildLogText, stderrLines } from './jobLogText';

const stored: JobLog[] = [
  { id: 1, job_id: 4, stream: 'stdout', content: 'sending incremental file list', timestamp: '2026-07-08T21:42:28Z' },
  { id: 2, job_id: 4, stream: 'stderr', content: 'rsync: link_stat failed', timestamp: '2026-07-08T21:42:29Z' },
];
const live = [
  { line: 'file.txt', stream: 'stdout' },
  { line: 'rsync error: some files', stream: 'stderr' },
];

describe('log texts', () => {
  it('writes stored lines with their timestamp, then live lines', () => {
    expect(buildLogText(stored, live)).toBe(
      '[2026-07-08T21:42:28Z] [stdout] sending incremental file list\n' +
        '[2026-07-08T21:42:29Z] [stderr] rsync: link_stat failed\n' +
        '[LIVE] [stdout] file.txt\n' +
        '[LIVE] [stderr] rsync error: some files\n',
    );
    expect(buildLogText([], [])).toBe('');
  });

  it('builds the error report from the stderr lines', () => {
    const job: Job = { id: 4, sync_pair_id: 2, trigger_type: 'manual', status: 'failed', started_at: null, finished_at: null, log_file: null, error_code: 'exit_code', error_message: 'boom' };
    expect(buildErrorReport(job, stderrLines(stored, live))).toBe(
      'Job #4\nSync Pair ID: 2\nTrigger: manual\nStatus: failed\nError Code: exit_code\nError: boom\n\n--- Full Log ---\nrsync: link_stat failed\nrsync error: some files',
    );
    const bare = { ...job, error_code: undefined, error_message: undefined };
    expect(buildErrorReport(bare, [])).toBe(
      'Job #4\nSync Pair ID: 2\nTrigger: manual\nStatus: failed\nError Code: unknown\nError: none\n\n--- Full Log ---\n(no log available)',
    );
  });
});

describe('explainError', () => {
  it('names known codes, falls back to the outcome, and shows unknown codes as they are', () => {
    expect(explainError('wol_timeout', 'failed').title).toBe("Machine didn't wake up");
    expect(explainError('cancelled_shutdown', 'cancelled')).toEqual({
      title: 'Cancelled — server shutdown',
      hint: 'The job was interrupted because the tidewell process stopped',
    });
    expect(explainError(undefined, 'failed').title).toBe('Job failed');
    expect(explainError(undefined, 'cancelled').title).toBe('Job cancelled');
    expect(explainError('disk_on_fire', 'failed')).toEqual({ title: 'disk_on_fire', hint: 'See full error details below' });
    expect(explainError('constructor', 'failed').title).toBe('constructor');
    const refused = explainError('deletion_refused', 'failed');
    expect(refused.title).toBe('Sync refused: it would delete too much');
    expect(refused.hint).toContain('tidewellctl pair allow-deletes');
  });
});
