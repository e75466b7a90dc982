import { useCallback, useEffect, useRef } from 'react';

/**
 * Gives a function that tells whether the calling component is still shown,
 * so answers that arrive after the user has left a screen are dropped.
 */
export function useMounted(): () => boolean {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return useCallback(() => mounted.current, []);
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
