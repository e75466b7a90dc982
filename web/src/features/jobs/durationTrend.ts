// The duration trend of one pair's jobs as Job History shows them: the
// finished runs, oldest first, with their share of the longest.
import type { Job, JobStatus } from '../../api/types';
import { jobDurationMs } from '../../lib/format';

export interface TrendPoint {
  id: number;
  status: JobStatus;
  ms: number;
  /** ms next to the longest run of the trend, 0 to 1. */
  share: number;
}

export interface Trend {
  points: TrendPoint[];
  medianMs?: number;
  longestMs?: number;
}

/** `jobs` newest first, as the job list gives them; unfinished runs are left out. */
export function durationTrend(jobs: Job[]): Trend {
  const points: TrendPoint[] = [];
  for (const job of [...jobs].reverse()) {
    if (!job.finished_at) continue;
    const ms = jobDurationMs(job.started_at, job.finished_at);
    if (ms !== undefined) points.push({ id: job.id, status: job.status, ms, share: 0 });
  }
  if (points.length === 0) return { points };
  const sorted = points.map((p) => p.ms).sort((a, b) => a - b);
  const longestMs = sorted[sorted.length - 1];
  for (const p of points) p.share = longestMs === 0 ? 0 : p.ms / longestMs;
  return { points, medianMs: sorted[Math.floor((sorted.length - 1) / 2)], longestMs };
}
