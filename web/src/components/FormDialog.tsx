import type { FormEvent, ReactNode } from 'react';
import { Dialog } from './Dialog';

interface FormDialogProps {
  title: string;
  /** The form's id, which ties the submit button in the footer to it. */
  formId: string;
  /** The text of the submit button. */
  submitLabel: string;
  /** Disables the submit button while a save is under way. */
  busy: boolean;
  /** The form's layout classes. */
  formClassName: string;
  onClose(): void;
  onSubmit(e: FormEvent): void;
  /** The form's fields. */
  children: ReactNode;
}

/** A dialog around one form, with Cancel and the submit button below it. */
export function FormDialog({ title, formId, submitLabel, busy, formClassName, onClose, onSubmit, children }: FormDialogProps) {
  return (
    <Dialog
      title={title}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" form={formId} className="btn-primary" disabled={busy}>
            {submitLabel}
          </button>
        </>
      }
    >
      <form id={formId} className={formClassName} onSubmit={onSubmit} noValidate>
        {children}
      </form>
    </Dialog>
  );
}
