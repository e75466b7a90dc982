import { describe, expect, it } from 'vitest';
import { fakeApi, json } from '../test/fakeApi';
import { countQuery, loadJobCounts, startOfUtcDay } from './jobCounts';

describe('job counts', () => {
  it.each([
    ['2026-07-08T12:34:56.789Z', '2026-07-08T00:00:00.000Z'],
    ['2026-07-08T00:00:00.000Z', '2026-07-08T00:00:00.000Z'],
    ['2026-12-31T23:59:59.999Z', '2026-12-31T00:00:00.000Z'],
  ])('today in UTC at %s starts at %s', (now, start) => expect(startOfUtcDay(new Date(now))).toBe(start));

  it('asks for one-job pages with the filter', () => {
    expect(countQuery({}).toString()).toBe('limit=1');
    expect(countQuery({ status: 'waking_up' }).toString()).toBe('limit=1&status=waking_up');
    expect(countQuery({ from: '2026-07-08T00:00:00.000Z' }).toString()).toBe('limit=1&from=2026-07-08T00%3A00%3A00.000Z');
  });

  it('adds the three active statuses and counts a failed or headerless answer as 0', async () => {
    const totals: Record<string, Response> = {
      queued: json([], 200, { 'X-Total-Count': '2' }),
      waking_up: json({ error: 'failed to fetch jobs' }, 500),
      running: json([], 200, { 'X-Total-Count': '5' }),
    };
    fakeApi({
      'GET /api/jobs': (call) => {
        const q = new URL(call.url, 'http://x').searchParams;
        if (q.has('from')) return json([]);
        return totals[q.get('status') ?? ''];
      },
    });
    expect(await loadJobCounts(new Date('2026-07-08T12:00:00Z'))).toEqual({ today: 0, active: 7 });
  });
});
