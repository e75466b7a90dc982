// Texts built in the browser from a job's output: the log download and the
// error report of the "View error" dialog.
import type { Job, JobLog } from '../api/types';

export interface LiveLine {
  line: string;
  stream: string;
}

/** One line per stored entry, then one per live entry. */
export function buildLogText(stored: JobLog[], live: LiveLine[]): string {
  const lines = [
    ...stored.map((l) => `[${l.timestamp}] [${l.stream}] ${l.content}`),
    ...live.map((l) => `[LIVE] [${l.stream}] ${l.line}`),
  ];
  return lines.join('\n') + (lines.length ? '\n' : '');
}

/** The stderr entries of the stored and then the live output. */
export function stderrLines(stored: JobLog[], live: LiveLine[]): string[] {
  return [
    ...stored.filter((l) => l.stream === 'stderr').map((l) => l.content),
    ...live.filter((l) => l.stream === 'stderr').map((l) => l.line),
  ];
}

export function buildErrorReport(job: Job, stderr: string[]): string {
  return [
    `Job #${job.id}`,
    `Sync Pair ID: ${job.sync_pair_id}`,
    `Trigger: ${job.trigger_type}`,
    `Status: ${job.status}`,
    `Error Code: ${job.error_code || 'unknown'}`,
    `Error: ${job.error_message || 'none'}`,
    '',
    '--- Full Log ---',
    stderr.length ? stderr.join('\n') : '(no log available)',
  ].join('\n');
}
