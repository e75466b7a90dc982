// Which way a sync pair copies, in the words the screens show. A "pull" pair
// copies from its destination side to its source side; "mirror" copies like
// "push" and also deletes, on the receiving side, what the sending side lacks.
import type { Direction } from '../api/types';

export const DIRECTIONS: readonly { value: Direction; label: string }[] = [
  { value: 'push', label: 'Push' },
  { value: 'pull', label: 'Pull' },
  { value: 'mirror', label: 'Mirror' },
];

/** The dialog's word for a direction; an unknown value as it is. */
export function directionLabel(direction: string): string {
  return DIRECTIONS.find((d) => d.value === direction)?.label ?? direction;
}

export interface Transfer {
  from: string;
  to: string;
  /** The receiving side loses what the sending side does not have. */
  deletes: boolean;
}

/** The two sides of a pair in the order the data moves. */
export function transferOf<T>(direction: string, source: T, dest: T): { from: T; to: T; deletes: boolean } {
  return direction === 'pull' ? { from: dest, to: source, deletes: false } : { from: source, to: dest, deletes: direction === 'mirror' };
}

/** "Copies A → B", and for a mirror " and deletes what is missing there". */
export function describeTransfer(t: Transfer): string {
  return `Copies ${t.from} → ${t.to}${t.deletes ? ' and deletes what is missing there' : ''}`;
}
