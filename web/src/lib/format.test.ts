import { describe, expect, it } from 'vitest';
import { formatClock, formatDuration, formatJobDuration, formatRelativeTime, plural, splitMachineStatus, utcDay } from './format';

describe('formatDuration', () => {
  const cases: [number, string][] = [
    [0, '< 1s'],
    [999, '< 1s'],
    [1000, '1s'],
    [59_999, '59s'],
    [60_000, '1m 0s'],
    [61_500, '1m 1s'],
    [3_599_999, '59m 59s'],
    [3_600_000, '1h 0m'],
    [2 * 3_600_000 + 5 * 60_000 + 30_000, '2h 5m'],
    [-5, '< 1s'],
  ];
  it.each(cases)('%d ms is %s', (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe('formatRelativeTime', () => {
  const now = new Date('2026-07-08T12:00:00Z');
  const ago = (ms: number) => new Date(now.getTime() - ms).toISOString();
  const cases: [string, number, string][] = [
    ['0 s', 0, 'just now'],
    ['59 s', 59_000, 'just now'],
    ['60 s', 60_000, '1m ago'],
    ['59 min', 59 * 60_000, '59m ago'],
    ['60 min', 60 * 60_000, '1h ago'],
    ['23 h', 23 * 3_600_000, '23h ago'],
    ['24 h', 24 * 3_600_000, '1d ago'],
    ['6 d 23 h', 6 * 86_400_000 + 23 * 3_600_000, '6d ago'],
  ];
  it.each(cases)('%s ago reads %s', (_name, ms, text) => expect(formatRelativeTime(ago(ms), now)).toBe(text));

  it('shows the local date from seven days on', () => {
    const value = ago(7 * 86_400_000);
    expect(formatRelativeTime(value, now)).toBe(new Date(value).toLocaleDateString());
  });

  it('gives a dash for a missing or broken time', () => {
    expect(formatRelativeTime(null, now)).toBe('-');
    expect(formatRelativeTime('not a time', now)).toBe('-');
  });
});

describe('formatClock', () => {
  it('shows local hours, minutes and seconds with two digits each', () => {
    // The suite runs with TZ=UTC.
    expect(formatClock('2026-07-08T01:02:03Z')).toBe('01:02:03');
    expect(formatClock('2026-07-08T21:42:28Z')).toBe('21:42:28');
  });
});

describe('formatJobDuration', () => {
  const now = new Date('2026-07-08T12:00:00Z');
  it('measures from start to finish', () => {
    expect(formatJobDuration('2026-07-08T11:00:00Z', '2026-07-08T11:01:05Z', now)).toBe('1m 5s');
  });
  it('measures to now while unfinished', () => {
    expect(formatJobDuration('2026-07-08T11:59:30Z', null, now)).toBe('30s');
  });
  it('is a dash before the start', () => {
    expect(formatJobDuration(null, null, now)).toBe('-');
  });
});

describe('small helpers', () => {
  it('pluralises counts', () => {
    expect(plural(0, 'line')).toBe('0 lines');
    expect(plural(1, 'line')).toBe('1 line');
    expect(plural(2, 'line')).toBe('2 lines');
  });
  it('gives the UTC day', () => {
    expect(utcDay(new Date('2026-07-08T23:59:59Z'))).toBe('2026-07-08');
  });
});

describe('splitMachineStatus', () => {
  const cases: [string, { state: string; lastSeen?: string }][] = [
    ['online (last seen 2026-12-20T14:00:00Z)', { state: 'online', lastSeen: '2026-12-20T14:00:00Z' }],
    ['unknown', { state: 'unknown' }],
    ['offline (last seen never)', { state: 'offline (last seen never)' }],
  ];
  it.each(cases)('%s', (status, want) => expect(splitMachineStatus(status)).toEqual(want));
});
