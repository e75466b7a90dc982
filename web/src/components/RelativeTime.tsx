import { formatRelativeTime, parseTime } from '../lib/format';

/** A time as "5m ago", with the full local date and time on hover. */
export function RelativeTime({ value }: { value: string | null | undefined }) {
  const date = parseTime(value);
  if (!date) return <>-</>;
  return (
    <time dateTime={date.toISOString()} title={date.toLocaleString()}>
      {formatRelativeTime(value)}
    </time>
  );
}
