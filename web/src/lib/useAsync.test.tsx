import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useLoad } from './useAsync';

describe('useLoad', () => {
  it('runs on open, on every change of its inputs and on reload, aborting the run before', () => {
    const signals: AbortSignal[] = [];
    const { rerender, result, unmount } = renderHook(({ page }) => useLoad(async (signal) => void signals.push(signal), [page]), {
      initialProps: { page: 0 },
    });
    expect(signals).toHaveLength(1);
    rerender({ page: 0 });
    expect(signals).toHaveLength(1);
    rerender({ page: 1 });
    expect(signals).toHaveLength(2);
    act(() => result.current());
    expect(signals).toHaveLength(3);
    expect(signals.map((s) => s.aborted)).toEqual([true, true, false]);
    unmount();
    expect(signals[2].aborted).toBe(true);
  });

  it('uses the newest inputs when reloading', () => {
    const seen: number[] = [];
    const { rerender, result } = renderHook(({ page }) => useLoad(async () => void seen.push(page), []), { initialProps: { page: 1 } });
    rerender({ page: 2 });
    act(() => result.current());
    expect(seen).toEqual([1, 2]);
  });
});
