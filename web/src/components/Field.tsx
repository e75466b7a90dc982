import type { ReactNode } from 'react';

/** A labelled form control; `id` ties the label to the control. */
export function Field({ id, label, note, children }: { id: string; label: string; note?: string; children: ReactNode }) {
  return (
    <div>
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
