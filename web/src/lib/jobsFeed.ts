// The stream of every job's events, followed by the screens that list jobs.
// It carries no list, only news that a list may have changed: a job's status
// moved, or the stream connected again after the server ended it (the
// server's write time-out ends every stream after a minute), in which case
// whatever was published in between never arrives.
import { useEffect, useRef } from 'react';
import { api } from '../api/endpoints';
import { browserEventSource, whenGivenUp, type EventSourceFactory } from './liveEvents';

/** Reloads happen at most this often, however many events arrive. */
export const FEED_RELOAD_INTERVAL_MS = 1000;

/**
 * Wraps `action` so that it runs at once when it has not run within
 * `intervalMs`, and otherwise once at the end of that interval, however
 * often it was asked for meanwhile. Gives the trigger and a function that
 * drops a pending run.
 */
export function throttle(action: () => void, intervalMs: number): { trigger(): void; cancel(): void } {
  let last = -Infinity;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = () => {
    timer = undefined;
    last = Date.now();
    action();
  };
  return {
    trigger() {
      if (timer !== undefined) return;
      const wait = last + intervalMs - Date.now();
      if (wait <= 0) run();
      else timer = setTimeout(run, wait);
    },
    cancel() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}

/**
 * Opens the all-jobs stream and calls `onChange` after status events, after
 * every reconnection (not the first connection: the screen has just loaded)
 * and when the browser gives the stream up, at most once per `intervalMs`. Gives the function that closes it.
 */
export function openJobsFeed(onChange: () => void, factory: EventSourceFactory = browserEventSource, intervalMs = FEED_RELOAD_INTERVAL_MS): () => void {
  const reload = throttle(onChange, intervalMs);
  const source = factory(api.jobs.allStreamUrl);
  let connections = 0;
  source.addEventListener('open', () => {
    if (++connections > 1) reload.trigger();
  });
  source.addEventListener('status', () => reload.trigger());
  // A reload finds out why (an ended session leads to the sign-in page).
  whenGivenUp(source, () => reload.trigger());
  return () => {
    reload.cancel();
    source.close();
  };
}

/** Follows the all-jobs stream while the screen is shown; `onChange` reloads its lists. */
export function useJobsFeed(onChange: () => void): void {
  const latest = useRef(onChange);
  useEffect(() => {
    latest.current = onChange;
  });
  useEffect(() => openJobsFeed(() => latest.current()), []);
}
