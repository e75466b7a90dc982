import { useState, type FormEvent } from 'react';
import { errorText } from '../api/client';
import { useToast } from '../components/Toasts';

/**
 * The submit handler of a dialog's form. A problem that `check` finds is
 * shown as an error toast and nothing is sent. Otherwise `save` runs while
 * `busy` holds; the text it gives is shown as a success toast, then
 * `onSaved` runs. A failed save is shown as an error toast and leaves the
 * form open for another try.
 */
export function useFormSubmit(check: () => string | undefined, save: () => Promise<string>, onSaved: () => void) {
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const problem = check();
    if (problem) {
      toast.error(problem);
      return;
    }
    setBusy(true);
    try {
      toast.success(await save());
      onSaved();
    } catch (err) {
      toast.error(errorText(err));
      setBusy(false);
    }
  };
  return { busy, submit };
}
