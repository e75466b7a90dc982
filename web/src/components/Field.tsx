import type { ReactNode } from 'react';

interface FieldProps {
  id: string;
  label: string;
  note?: string;
  /** Spans both columns of a two-column form. */
  wide?: boolean;
  children: ReactNode;
}

/** A labelled form control; `id` ties the label to the control. */
export function Field({ id, label, note, wide = false, children }: FieldProps) {
  return (
    <div className={wide ? 'sm:col-span-2' : undefined}>
      <label htmlFor={id} className="label">
        {label}
      </label>
      {children}
      {note && (
        <p id={`${id}-note`} className="mt-1 text-xs text-subtle">
          {note}
        </p>
      )}
    </div>
  );
}
