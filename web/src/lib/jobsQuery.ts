// Query of the Job History screen: filters and page to GET /api/jobs.
import type { JobStatus } from '../api/types';

export const JOBS_PAGE_SIZE = 50;

export type TimeRange = '24h' | '7d' | '30d' | 'all';

export const TIME_RANGES: { value: TimeRange; label: string }[] = [
  { value: '24h', label: 'Last 24h' },
  { value: '7d', label: 'Last 7 days' },
  { value: '30d', label: 'Last 30 days' },
  { value: 'all', label: 'All time' },
];

export const STATUS_FILTERS: { value: JobStatus | ''; label: string }[] = [
  { value: '', label: 'All Statuses' },
  { value: 'queued', label: 'Queued' },
  { value: 'waking_up', label: 'Waking Up' },
  { value: 'running', label: 'Running' },
  { value: 'success', label: 'Success' },
  { value: 'failed', label: 'Failed' },
  { value: 'cancelled', label: 'Cancelled' },
];

export interface JobFilters {
  /** Sync pair id as chosen in the list, "" for all pairs. */
  syncPairId: string;
  /** Status, "" for all statuses. */
  status: JobStatus | '';
  range: TimeRange;
}

export const DEFAULT_FILTERS: JobFilters = { syncPairId: '', status: '', range: '7d' };

const HOUR_MS = 60 * 60 * 1000;
const RANGE_MS: Record<Exclude<TimeRange, 'all'>, number> = {
  '24h': 24 * HOUR_MS,
  '7d': 7 * 24 * HOUR_MS,
  '30d': 30 * 24 * HOUR_MS,
};

export function filtersDiffer(filters: JobFilters): boolean {
  return (
    filters.syncPairId !== DEFAULT_FILTERS.syncPairId ||
    filters.status !== DEFAULT_FILTERS.status ||
    filters.range !== DEFAULT_FILTERS.range
  );
}

/** The lower bound of a time range as an ISO UTC time with milliseconds. */
export function rangeStart(range: TimeRange, now: Date): string | undefined {
  if (range === 'all') return undefined;
  return new Date(now.getTime() - RANGE_MS[range]).toISOString();
}

/** Query of the list request for a page (0-based) of jobs. */
export function buildJobsQuery(filters: JobFilters, page: number, now: Date = new Date()): URLSearchParams {
  const params = new URLSearchParams();
  params.set('limit', String(JOBS_PAGE_SIZE));
  params.set('offset', String(Math.max(0, page) * JOBS_PAGE_SIZE));
  if (filters.status) params.set('status', filters.status);
  if (filters.syncPairId) params.set('sync_pair_id', filters.syncPairId);
  const from = rangeStart(filters.range, now);
  if (from) params.set('from', from);
  return params;
}

/** Reads X-Total-Count; keeps `previous` when the header is missing or bad. */
export function totalFromHeader(headers: Headers, previous: number): number {
  const raw = headers.get('X-Total-Count');
  if (raw === null || !/^\d+$/.test(raw.trim())) return previous;
  return Number(raw.trim());
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / JOBS_PAGE_SIZE));
}
