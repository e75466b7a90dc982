// The job screen's live view. The server's job stream sends named
// Server-Sent Events "status" and "log"; the data of each is the event
// record {"Type","JobID","Key","Value","Line","Stream"}. A status event
// carries the new status in Value and, for failures and cancellations, the
// explaining message in Line; a log event carries one output entry in Line
// and its stream in Stream.
import { api } from '../api/endpoints';
import { isActiveStatus, isJobStatus, type JobStatus } from '../api/types';

export interface JobEventRecord {
  Type: string;
  JobID: number;
  Key: string;
  Value: string;
  Line: string;
  Stream: string;
}

export type LiveUpdate =
  | { kind: 'status'; status: JobStatus; message: string }
  | { kind: 'log'; line: string; stream: string };

export const JOB_EVENT_NAMES = ['status', 'log'] as const;
export type JobEventName = (typeof JOB_EVENT_NAMES)[number];

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/**
 * Turns the data of one named event into an update for the screen. Gives
 * undefined for data that is not an event record of this job.
 */
export function toLiveUpdate(name: JobEventName, data: string, jobId: number): LiveUpdate | undefined {
  let record: Partial<JobEventRecord>;
  try {
    const parsed: unknown = JSON.parse(data);
    if (parsed === null || typeof parsed !== 'object') return undefined;
    record = parsed as Partial<JobEventRecord>;
  } catch {
    return undefined;
  }
  if (typeof record.JobID === 'number' && record.JobID !== jobId) return undefined;
  if (name === 'status') {
    // The server names only the six statuses; anything else is not shown.
    const status = text(record.Value);
    if (!isJobStatus(status)) return undefined;
    return { kind: 'status', status, message: text(record.Line) };
  }
  // An empty entry is an entry too: the stored output has it.
  if (typeof record.Line !== 'string') return undefined;
  return { kind: 'log', line: record.Line, stream: text(record.Stream) || 'stdout' };
}

/** The part of EventSource the live view uses (replaceable in tests). */
export interface EventSourceLike {
  readonly readyState: number;
  addEventListener(type: string, listener: (event: MessageEvent) => void): void;
  close(): void;
}

/** EventSource.CLOSED. */
const CLOSED = 2;

/**
 * Calls `callback` when the browser gives the stream up for good: it does so
 * for an answer that is not a stream (a 401 once the session has ended, for
 * one), while it reconnects by itself after a stream that ended.
 */
export function whenGivenUp(source: EventSourceLike, callback: () => void): void {
  source.addEventListener('error', () => {
    if (source.readyState === CLOSED) callback();
  });
}

export type EventSourceFactory = (url: string) => EventSourceLike;

export const browserEventSource: EventSourceFactory = (url) => new EventSource(url);

/**
 * Opens the job's event stream and hands every update to `onUpdate`; calls
 * `onOpen` each time the stream (re)connects and `onGivenUp` when the
 * browser gives it up (whenGivenUp). Gives the function that closes
 * the stream. A final status closes it at once: the server sends nothing
 * more for the job, and an open stream would only be reconnected, over and
 * over, by the browser.
 */
export function openJobStream(
  jobId: number,
  onUpdate: (update: LiveUpdate) => void,
  factory: EventSourceFactory = browserEventSource,
  onOpen?: () => void,
  onGivenUp?: () => void,
): () => void {
  const source = factory(api.jobs.streamUrl(jobId));
  for (const name of JOB_EVENT_NAMES) {
    source.addEventListener(name, (event: MessageEvent) => {
      const update = toLiveUpdate(name, typeof event.data === 'string' ? event.data : '', jobId);
      if (!update) return;
      if (update.kind === 'status' && !isActiveStatus(update.status)) source.close();
      onUpdate(update);
    });
  }
  if (onOpen) source.addEventListener('open', () => onOpen());
  if (onGivenUp) whenGivenUp(source, onGivenUp);
  return () => source.close();
}
