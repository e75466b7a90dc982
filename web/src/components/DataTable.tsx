import type { ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';

interface DataTableProps {
  headings: string[];
  /** Adds a last, unlabelled column for the rows' action buttons. */
  actions?: boolean;
  /** Marks the table busy while a newer list is on its way. */
  busy?: boolean;
  /** Draws the table as a card of its own; false inside a card. */
  framed?: boolean;
  /** The rows. */
  children: ReactNode;
}

/** A list as a table: one head cell per heading, the rows below them. */
export function DataTable({ headings, actions = false, busy, framed = true, children }: DataTableProps) {
  return (
    <div className={framed ? 'card overflow-x-auto' : 'overflow-x-auto'} aria-busy={busy}>
      <table className="w-full">
        <thead>
          <tr>
            {headings.map((h) => (
              <th key={h} className="table-head">
                {h}
              </th>
            ))}
            {actions && (
              <th className="table-head text-right">
                <span className="sr-only">Actions</span>
              </th>
            )}
          </tr>
        </thead>
        <tbody>{children}</tbody>
      </table>
    </div>
  );
}

/** What a list shows when it holds nothing: a title and a hint below it. */
export function EmptyState({ title, hint, framed = true }: { title: string; hint: ReactNode; framed?: boolean }) {
  return (
    <div className={framed ? 'card px-4 py-10 text-center' : 'px-4 py-10 text-center'}>
      <p className="font-medium">{title}</p>
      <p className="mt-1 text-sm text-muted">{hint}</p>
    </div>
  );
}

/** The action buttons at the end of a table row, side by side on the right. */
export function RowActions({ children }: { children: ReactNode }) {
  return <div className="flex justify-end gap-1">{children}</div>;
}

interface IconButtonProps {
  icon: LucideIcon;
  /** What the button does, for screen readers (the button shows no text). */
  label: string;
  /** The tooltip. */
  title: string;
  /** Red on hover, for destructive actions. */
  danger?: boolean;
  disabled?: boolean;
  onClick(): void;
}

/** A small button that shows only an icon. */
export function IconButton({ icon: Icon, label, title, danger = false, disabled, onClick }: IconButtonProps) {
  return (
    <button type="button" className={danger ? 'btn-icon hover:text-red-400' : 'btn-icon'} aria-label={label} title={title} disabled={disabled} onClick={onClick}>
      <Icon className="h-4 w-4" aria-hidden />
    </button>
  );
}
