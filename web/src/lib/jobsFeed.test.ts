import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeEventSources, statusEvent } from '../test/fakeEventSource';
import { openJobsFeed, throttle } from './jobsFeed';

describe('the all-jobs feed', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('throttles: at once, then once at the end of the interval however often asked', () => {
    const action = vi.fn();
    const t = throttle(action, 1000);
    t.trigger();
    expect(action).toHaveBeenCalledTimes(1);
    t.trigger();
    t.trigger();
    vi.advanceTimersByTime(999);
    expect(action).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(action).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(5000);
    expect(action).toHaveBeenCalledTimes(2);
    t.trigger();
    expect(action).toHaveBeenCalledTimes(3);
    t.trigger();
    t.cancel();
    vi.advanceTimersByTime(5000);
    expect(action).toHaveBeenCalledTimes(3);
  });

  it('reloads on status events, reconnections and when the stream is given up, not on the first connection or log events', () => {
    const { factory, opened } = fakeEventSources();
    const onChange = vi.fn();
    const close = openJobsFeed(onChange, factory, 1000);
    const [source] = opened;
    expect(source.url).toBe('/api/jobs/stream');
    source.emit('open', '');
    source.emit('log', { Type: 'log', JobID: 1, Key: '', Value: '', Line: 'x', Stream: 'stdout' });
    expect(onChange).not.toHaveBeenCalled();
    source.emit('open', '');
    expect(onChange).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 10; i++) source.emit('status', statusEvent(i, 'running'));
    vi.advanceTimersByTime(1000);
    expect(onChange).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(1000);
    source.giveUp();
    expect(onChange).toHaveBeenCalledTimes(3);
    close();
    expect(source.closed).toBe(true);
  });
});
