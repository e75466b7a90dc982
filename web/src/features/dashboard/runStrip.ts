// The cells of a pair's strip of recent runs: oldest on the left, each as
// tall as its run was long next to the longest of the strip.
import { isActiveStatus, type Job } from '../../api/types';
import { formatJobDuration, jobDurationMs } from '../../lib/format';

export const STRIP_RUNS = 20;

export type CellTone = 'success' | 'failed' | 'cancelled' | 'active';

export interface StripCell {
  id: number;
  tone: CellTone;
  /** Share of the strip's height, from MIN_HEIGHT to 1. */
  height: number;
  /** What the cell stands for, in words, for its label and tooltip. */
  label: string;
}

/** A cell without a measured duration still shows. */
export const MIN_HEIGHT = 0.15;

const STATUS_WORDS: Record<string, string> = {
  success: 'succeeded',
  failed: 'failed',
  cancelled: 'cancelled',
  running: 'running',
  queued: 'queued',
  waking_up: 'waking up',
};

export function toneOf(job: Job): CellTone {
  if (job.status === 'success' || job.status === 'failed' || job.status === 'cancelled') return job.status;
  return isActiveStatus(job.status) ? 'active' : 'cancelled';
}

/** `jobs` newest first, as the job list gives them. */
export function stripCells(jobs: Job[], now: Date = new Date()): StripCell[] {
  const runs = jobs.slice(0, STRIP_RUNS).reverse();
  const durations = runs.map((j) => jobDurationMs(j.started_at, j.finished_at, now));
  const longest = Math.max(0, ...durations.map((d) => d ?? 0));
  return runs.map((job, i) => {
    const d = durations[i];
    const share = d === undefined || longest === 0 ? 0 : d / longest;
    return {
      id: job.id,
      tone: toneOf(job),
      height: Math.max(MIN_HEIGHT, share),
      label: `Job #${job.id} ${STATUS_WORDS[job.status] ?? job.status}, ${formatJobDuration(job.started_at, job.finished_at, now)}`,
    };
  });
}
