import { useState } from 'react';
import { errorText, request } from '../api/client';
import { useToast } from '../components/Toasts';

/**
 * Deleting a listed item after the user confirms: `pending` is the item the
 * confirmation is shown for (set with `ask`, cleared with `cancel`).
 * `confirm` sends DELETE to its path and shows `doneText` or the error as a
 * toast, reloads the list after a success and closes the confirmation
 * either way.
 */
export function useDeletion<T>(pathOf: (item: T) => string, doneText: string, reload: () => void) {
  const toast = useToast();
  const [pending, setPending] = useState<T | undefined>();
  const confirm = async () => {
    if (pending === undefined) return;
    try {
      await request(pathOf(pending), { method: 'DELETE' });
      toast.success(doneText);
      reload();
    } catch (err) {
      toast.error(errorText(err));
    }
    setPending(undefined);
  };
  return { pending, ask: setPending, cancel: () => setPending(undefined), confirm };
}
