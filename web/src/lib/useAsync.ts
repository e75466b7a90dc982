import { useCallback, useEffect, useRef, type DependencyList } from 'react';

/**
 * Runs `load` when the screen opens and whenever `deps` change, and again on
 * every call of the function it gives. Each run gets a signal that aborts
 * when a newer run starts or the screen closes: pass it to the requests and
 * drop what arrives after it fired, so only the newest answer is shown, and
 * nothing once the user has left.
 */
export function useLoad(load: (signal: AbortSignal) => Promise<void>, deps: DependencyList): () => void {
  const latest = useRef(load);
  const running = useRef<AbortController | undefined>(undefined);
  useEffect(() => {
    latest.current = load;
  });
  const reload = useCallback(() => {
    running.current?.abort();
    const controller = new AbortController();
    running.current = controller;
    // A load reports its own failures; an aborted one has nothing to say.
    latest.current(controller.signal).catch(() => undefined);
  }, []);
  useEffect(() => {
    reload();
    return () => running.current?.abort();
    // The caller names what the load depends on.
  }, deps);
  return reload;
}

/** Settles a list request, giving [] when it fails (failed list loads leave lists empty). */
export async function listOrEmpty<T>(load: Promise<T[] | undefined>): Promise<T[]> {
  try {
    const list = await load;
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}
