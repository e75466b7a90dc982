import { describe, expect, it } from 'vitest';
import { fakeEventSources, logEvent, statusEvent } from '../test/fakeEventSource';
import { api } from '../api/endpoints';
import { openJobStream, toLiveUpdate, type LiveUpdate } from './liveEvents';

describe('toLiveUpdate', () => {
  const cases: { name: string; event: 'status' | 'log'; data: string; want: LiveUpdate | undefined }[] = [
    {
      name: 'a status event gives the new status',
      event: 'status',
      data: JSON.stringify(statusEvent(5, 'running')),
      want: { kind: 'status', status: 'running', message: '' },
    },
    {
      name: 'a failed status event carries its message',
      event: 'status',
      data: JSON.stringify(statusEvent(5, 'failed', 'rsync exited with code 23')),
      want: { kind: 'status', status: 'failed', message: 'rsync exited with code 23' },
    },
    {
      name: 'a log event gives the line and its stream',
      event: 'log',
      data: JSON.stringify(logEvent(5, 'sending incremental file list', 'stderr')),
      want: { kind: 'log', line: 'sending incremental file list', stream: 'stderr' },
    },
    {
      name: 'a log event keeps inner line breaks',
      event: 'log',
      data: '{"Type":"log","JobID":5,"Key":"","Value":"","Line":"a\\nb","Stream":"stdout"}',
      want: { kind: 'log', line: 'a\nb', stream: 'stdout' },
    },
    {
      name: 'an empty entry is kept',
      event: 'log',
      data: JSON.stringify(logEvent(5, '')),
      want: { kind: 'log', line: '', stream: 'stdout' },
    },
    { name: 'another job is ignored', event: 'log', data: JSON.stringify(logEvent(6, 'x')), want: undefined },
    { name: 'data that is not JSON is ignored', event: 'log', data: 'hello', want: undefined },
    { name: 'a status event without a value is ignored', event: 'status', data: JSON.stringify(statusEvent(5, '')), want: undefined },
    { name: 'a status the server does not have is ignored', event: 'status', data: JSON.stringify(statusEvent(5, 'exploded')), want: undefined },
    {
      name: 'lower-case member names are not the event record',
      event: 'log',
      data: JSON.stringify({ type: 'log', line: 'x', stream: 'stdout' }),
      want: undefined,
    },
  ];
  it.each(cases)('$name', ({ event, data, want }) => expect(toLiveUpdate(event, data, 5)).toEqual(want));
});

describe('openJobStream', () => {
  it('listens to the named events of the job stream and stops when closed', () => {
    const { factory, opened } = fakeEventSources();
    const updates: LiveUpdate[] = [];
    const close = openJobStream(9, (u) => updates.push(u), factory);

    expect(opened).toHaveLength(1);
    const source = opened[0];
    expect(source.url).toBe('/api/jobs/9/log/stream?job_id=9');
    expect(api.jobs.streamUrl(9)).toBe(source.url);

    source.emit('status', statusEvent(9, 'waking_up'));
    source.emit('log', logEvent(9, 'file1'));
    // Unnamed messages are not what the server sends.
    source.emit('message', logEvent(9, 'unnamed'));
    expect(updates).toEqual([
      { kind: 'status', status: 'waking_up', message: '' },
      { kind: 'log', line: 'file1', stream: 'stdout' },
    ]);
    expect(source.closed).toBe(false);
    close();
    expect(source.closed).toBe(true);
  });

  it.each(['success', 'failed', 'cancelled'])('closes the stream when the status %s arrives', (status) => {
    const { factory, opened } = fakeEventSources();
    const updates: LiveUpdate[] = [];
    openJobStream(9, (u) => updates.push(u), factory);
    opened[0].emit('status', statusEvent(9, 'running'));
    expect(opened[0].closed).toBe(false);
    opened[0].emit('status', statusEvent(9, status, 'why'));
    expect(opened[0].closed).toBe(true);
    expect(updates.at(-1)).toEqual({ kind: 'status', status, message: 'why' });
  });

  it('tells of every (re)connection', () => {
    const { factory, opened } = fakeEventSources();
    let opens = 0;
    openJobStream(9, () => {}, factory, () => opens++);
    opened[0].emit('open', '');
    opened[0].emit('open', '');
    expect(opens).toBe(2);
  });
});
