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

/**
 * A list as a table: one head cell per heading, the rows below them. A table
 * wider than the window scrolls inside its own wrapper, which is positioned
 * so that visually hidden cells stay inside it too.
 */
export function DataTable({ headings, actions = false, busy, framed = true, children }: DataTableProps) {
  return (
    <div className={`relative overflow-x-auto ${framed ? 'card' : ''}`} aria-busy={busy}>
      <table className="w-full">
        <thead>
          <tr>
            {headings.map((h) => (
              <th key={h} className="table-head">
                {h}
              </th>
            ))}
            {actions && (
              <th className="table-head table-actions text-right">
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

/**
 * The last cell of a table row: its action buttons side by side on the
 * right, on one line, kept in view when the table scrolls sideways. The
 * negative margin lets 32-pixel buttons sit in a row as tall as a row of text.
 */
export function RowActions({ children }: { children?: ReactNode }) {
  return (
    <td className="table-cell table-actions">
      <div className="-my-1.5 flex flex-nowrap justify-end gap-1">{children}</div>
    </td>
  );
}

interface IconButtonProps {
  icon: LucideIcon;
  /** What the button does, for screen readers (the button shows no text). */
  label: string;
  /** The visible tooltip. */
  title: string;
  /** Red on hover, for destructive actions. */
  danger?: boolean;
  disabled?: boolean;
  onClick(): void;
}

/** A small button that shows only an icon, with a tooltip on hover and focus. */
export function IconButton({ icon: Icon, label, title, danger = false, disabled, onClick }: IconButtonProps) {
  return (
    <span className="group/tip relative inline-flex">
      <button type="button" className={danger ? 'btn-icon hover:text-red-400' : 'btn-icon'} aria-label={label} disabled={disabled} onClick={onClick}>
        <Icon className="h-4 w-4" aria-hidden />
      </button>
      {/* The accessible name already says this; the tooltip is for the eye. */}
      <span className="tooltip" aria-hidden>
        {title}
      </span>
    </span>
  );
}
