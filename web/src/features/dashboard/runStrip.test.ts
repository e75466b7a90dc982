import { describe, expect, it } from 'vitest';
import type { Job, JobStatus } from '../../api/types';
import { MIN_HEIGHT, STRIP_RUNS, stripCells } from './runStrip';

const NOW = new Date('2027-01-04T10:03:00Z');

function job(id: number, status: JobStatus, seconds: number | null): Job {
  const started = '2027-01-04T10:00:00Z';
  const finished = seconds === null ? null : new Date(Date.parse(started) + seconds * 1000).toISOString();
  return { id, sync_pair_id: 1, trigger_type: 'scheduled', status, started_at: started, finished_at: status === 'running' ? null : finished, log_file: null };
}

describe('strip cells', () => {
  it('puts the oldest run first, colours by outcome and scales by the longest run', () => {
    // Newest first, as the job list answers.
    const cells = stripCells([job(4, 'running', null), job(3, 'cancelled', 0), job(2, 'failed', 30), job(1, 'success', 120)], NOW);
    expect(cells.map((c) => c.id)).toEqual([1, 2, 3, 4]);
    expect(cells.map((c) => c.tone)).toEqual(['success', 'failed', 'cancelled', 'active']);
    // The running job has gone on for three minutes: it sets the scale.
    expect(cells.map((c) => c.height)).toEqual([120 / 180, 30 / 180, MIN_HEIGHT, 1]);
    expect(cells[0].label).toBe('Job #1 succeeded, 2m 0s');
    expect(cells[3].label).toBe('Job #4 running, 3m 0s');
  });

  it('keeps the newest runs only and copes with runs that never started', () => {
    const many = Array.from({ length: 30 }, (_, i) => job(100 - i, 'success', 10 + i));
    const cells = stripCells(many, NOW);
    expect(cells).toHaveLength(STRIP_RUNS);
    expect(cells[cells.length - 1].id).toBe(100);
    expect(cells[0].id).toBe(81);
    const never: Job = { ...job(5, 'failed', null), started_at: null };
    expect(stripCells([never], NOW)).toEqual([{ id: 5, tone: 'failed', height: MIN_HEIGHT, label: 'Job #5 failed, -' }]);
  });
});
