import { useEffect, useState } from 'react';

/** A flag that `raise` sets and that falls again after `ms`: the "Copied" and "Done" states of buttons. */
export function useTimedFlag(ms: number): [boolean, () => void] {
  const [on, setOn] = useState(false);
  useEffect(() => {
    if (!on) return;
    const timer = setTimeout(() => setOn(false), ms);
    return () => clearTimeout(timer);
  }, [on, ms]);
  return [on, () => setOn(true)];
}
