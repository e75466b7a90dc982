import { describe, expect, it } from 'vitest';
import { buildJobsQuery, DEFAULT_FILTERS, filtersDiffer, pageCount, totalFromHeader, type JobFilters } from './jobsQuery';

const now = new Date('2026-07-08T12:00:00.000Z');

describe('buildJobsQuery', () => {
  const cases: { name: string; filters: JobFilters; page: number; want: Record<string, string> }[] = [
    {
      name: 'the start filters: last 7 days, first page',
      filters: DEFAULT_FILTERS,
      page: 0,
      want: { limit: '50', offset: '0', from: '2026-07-01T12:00:00.000Z' },
    },
    {
      name: 'last 24h on the third page',
      filters: { ...DEFAULT_FILTERS, range: '24h' },
      page: 2,
      want: { limit: '50', offset: '100', from: '2026-07-07T12:00:00.000Z' },
    },
    {
      name: 'last 30 days with status and pair',
      filters: { syncPairId: '4', status: 'waking_up', range: '30d' },
      page: 1,
      want: { limit: '50', offset: '50', status: 'waking_up', sync_pair_id: '4', from: '2026-06-08T12:00:00.000Z' },
    },
    {
      name: 'all time leaves out from',
      filters: { ...DEFAULT_FILTERS, range: 'all' },
      page: 0,
      want: { limit: '50', offset: '0' },
    },
  ];
  it.each(cases)('$name', ({ filters, page, want }) => {
    const got = buildJobsQuery(filters, page, now);
    expect(Object.fromEntries(got.entries())).toEqual(want);
  });

  it('URL-encodes the from bound', () => {
    expect(buildJobsQuery(DEFAULT_FILTERS, 0, now).toString()).toContain('from=2026-07-01T12%3A00%3A00.000Z');
  });
});

describe('job history helpers', () => {
  it('tells when filters differ from their start values', () => {
    expect(filtersDiffer(DEFAULT_FILTERS)).toBe(false);
    expect(filtersDiffer({ ...DEFAULT_FILTERS, range: 'all' })).toBe(true);
    expect(filtersDiffer({ ...DEFAULT_FILTERS, status: 'failed' })).toBe(true);
    expect(filtersDiffer({ ...DEFAULT_FILTERS, syncPairId: '1' })).toBe(true);
  });

  it('reads the total and keeps the previous one when the header is missing or bad', () => {
    expect(totalFromHeader(new Headers({ 'X-Total-Count': '120' }), 5)).toBe(120);
    expect(totalFromHeader(new Headers(), 5)).toBe(5);
    expect(totalFromHeader(new Headers({ 'X-Total-Count': 'lots' }), 5)).toBe(5);
  });

  it('counts pages of 50', () => {
    expect(pageCount(0)).toBe(1);
    expect(pageCount(50)).toBe(1);
    expect(pageCount(51)).toBe(2);
  });
});
