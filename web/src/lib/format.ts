// Display formats shared by several screens. Times from the server are
// RFC 3339 strings in UTC; everything shown to the user is in the browser's
// local time zone.

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/**
 * "< 1s", 42s, 3m 7s, 2h 5m. The server's times have whole seconds, so a
 * count of milliseconds below one second would only pretend to precision.
 */
export function formatDuration(ms: number): string {
  if (!Number.isFinite(ms) || ms < 0) ms = 0;
  if (ms < SECOND) return '< 1s';
  if (ms < MINUTE) return `${Math.floor(ms / SECOND)}s`;
  if (ms < HOUR) {
    const minutes = Math.floor(ms / MINUTE);
    const seconds = Math.floor((ms % MINUTE) / SECOND);
    return `${minutes}m ${seconds}s`;
  }
  const hours = Math.floor(ms / HOUR);
  const minutes = Math.floor((ms % HOUR) / MINUTE);
  return `${hours}h ${minutes}m`;
}

/** Parses a server time; gives undefined for null, empty or unparsable text. */
export function parseTime(value: string | null | undefined): Date | undefined {
  if (!value) return undefined;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

/** "just now", "5m ago", "3h ago", "2d ago", or the local date after a week. */
export function formatRelativeTime(value: string | null | undefined, now: Date = new Date()): string {
  const date = parseTime(value);
  if (!date) return '-';
  const elapsed = Math.max(0, now.getTime() - date.getTime());
  if (elapsed < MINUTE) return 'just now';
  if (elapsed < HOUR) return `${Math.floor(elapsed / MINUTE)}m ago`;
  if (elapsed < DAY) return `${Math.floor(elapsed / HOUR)}h ago`;
  if (elapsed < 7 * DAY) return `${Math.floor(elapsed / DAY)}d ago`;
  return date.toLocaleDateString();
}

/** The local date and time, or "-" when unknown. */
export function formatDateTime(value: string | null | undefined): string {
  const date = parseTime(value);
  return date ? date.toLocaleString() : '-';
}

const two = (n: number) => String(n).padStart(2, '0');

/** Local wall-clock time as HH:MM:SS, or "--:--:--" when unknown. */
export function formatClock(value: string | null | undefined): string {
  const date = parseTime(value);
  if (!date) return '--:--:--';
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

/**
 * Run time of a job: from its start to its end, or to `now` while it has not
 * ended. Undefined before the job started.
 */
export function jobDurationMs(
  startedAt: string | null | undefined,
  finishedAt: string | null | undefined,
  now: Date = new Date(),
): number | undefined {
  const start = parseTime(startedAt);
  if (!start) return undefined;
  const end = parseTime(finishedAt) ?? now;
  return Math.max(0, end.getTime() - start.getTime());
}

export function formatJobDuration(
  startedAt: string | null | undefined,
  finishedAt: string | null | undefined,
  now: Date = new Date(),
): string {
  const ms = jobDurationMs(startedAt, finishedAt, now);
  return ms === undefined ? '-' : formatDuration(ms);
}

/** "1 line", "3 lines". */
export function plural(count: number, singular: string, pluralForm = `${singular}s`): string {
  return `${count} ${count === 1 ? singular : pluralForm}`;
}

/** Today's date in UTC as YYYY-MM-DD. */
export function utcDay(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

/** A machine's status split into its state and the time it was last seen. */
export interface MachineStatusParts {
  state: string;
  /** The RFC 3339 time of "<state> (last seen <time>)", when there is one. */
  lastSeen?: string;
}

const LAST_SEEN = /^(.*) \(last seen (.+)\)$/;

export function splitMachineStatus(status: string): MachineStatusParts {
  const match = LAST_SEEN.exec(status);
  if (!match || !parseTime(match[2])) return { state: status };
  return { state: match[1], lastSeen: match[2] };
}
