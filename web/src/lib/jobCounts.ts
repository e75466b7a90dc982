// The Dashboard's job figures, counted by the server: each is the
// X-Total-Count of a one-job page of the job list with the figure's filter,
// so they hold however many jobs there are.
import { api } from '../api/endpoints';
import { ACTIVE_STATUSES, type JobStatus } from '../api/types';
import { totalFromHeader } from './jobsQuery';

export interface JobCountFilter {
  status?: JobStatus;
  /** Only jobs created at or after this moment (ISO 8601 UTC). */
  from?: string;
}

/** The start of the current day in UTC, as the list's `from` filter takes it. */
export function startOfUtcDay(now: Date): string {
  return new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate())).toISOString();
}

/** The query of a one-job page: its X-Total-Count is the count. */
export function countQuery(filter: JobCountFilter): URLSearchParams {
  const params = new URLSearchParams({ limit: '1' });
  if (filter.status) params.set('status', filter.status);
  if (filter.from) params.set('from', filter.from);
  return params;
}

/** The number of jobs matching `filter`; 0 when the list cannot be read. */
export async function countJobs(filter: JobCountFilter, signal?: AbortSignal): Promise<number> {
  try {
    const { headers } = await api.jobs.list(countQuery(filter), { signal });
    return totalFromHeader(headers, 0);
  } catch {
    return 0;
  }
}

export interface JobCounts {
  /** Jobs started today (UTC). */
  today: number;
  /** Jobs queued, waking up or running. */
  active: number;
}

export async function loadJobCounts(now: Date, signal?: AbortSignal): Promise<JobCounts> {
  const [today, ...active] = await Promise.all([
    countJobs({ from: startOfUtcDay(now) }, signal),
    ...ACTIVE_STATUSES.map((status) => countJobs({ status }, signal)),
  ]);
  return { today, active: active.reduce((sum, n) => sum + n, 0) };
}
