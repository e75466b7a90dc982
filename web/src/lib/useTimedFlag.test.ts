import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useTimedFlag } from './useTimedFlag';

describe('useTimedFlag', () => {
  it('stays raised for its time, then falls', () => {
    vi.useFakeTimers();
    try {
      const { result } = renderHook(() => useTimedFlag(2000));
      expect(result.current[0]).toBe(false);
      act(() => result.current[1]());
      expect(result.current[0]).toBe(true);
      act(() => vi.advanceTimersByTime(1999));
      expect(result.current[0]).toBe(true);
      act(() => vi.advanceTimersByTime(1));
      expect(result.current[0]).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
