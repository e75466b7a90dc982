import { useState } from 'react';

/**
 * Whether a page's edit dialog is open, and with what: `open(value)` shows
 * it for `value` (undefined for a new item), `close` hides it, `saved` hides
 * it and reloads the page's list.
 */
export function useDialogState<T>(reload: () => void) {
  const [state, setState] = useState<{ value: T } | undefined>();
  return {
    state,
    open: (value: T) => setState({ value }),
    close: () => setState(undefined),
    saved: () => {
      setState(undefined);
      reload();
    },
  };
}
