import { useState } from 'react';
import { errorText } from '../api/client';
import { useToast } from '../components/Toasts';

/**
 * Deleting a listed item after the user confirms: `pending` is the item the
 * confirmation is shown for (set with `ask`, cleared with `cancel`).
 * `confirm` deletes it with `remove` and shows `doneText` or the error as a
 * toast, reloads the list after a success and closes the confirmation
 * either way.
 */
export function useDeletion<T>(remove: (item: T) => Promise<unknown>, doneText: string, reload: () => void) {
  const toast = useToast();
  const [pending, setPending] = useState<T | undefined>();
  const confirm = async () => {
    if (pending === undefined) return;
    try {
      await remove(pending);
      toast.success(doneText);
      reload();
    } catch (err) {
      toast.error(errorText(err));
    }
    setPending(undefined);
  };
  return { pending, ask: setPending, cancel: () => setPending(undefined), confirm };
}
