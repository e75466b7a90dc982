// Lines that came live, merged with the job's stored lines so that every
// entry is shown exactly once, in storage order.
//
// The engine stores each batch of output before it publishes the batch's
// events, and publishes in storage order, so the entries of one connection
// of the job's stream are a run of consecutive stored positions that starts
// no earlier than everything the page knew of when the connection opened.
// Where that run starts among the stored lines is not in the events; the
// merge finds the first start from which the live entries agree with the
// stored ones. Only repeated identical entries can make that choice wrong,
// and then only until the next reload: once the job has ended, every entry
// is stored and the view is exactly the stored lines.
import type { JobLog } from '../../api/types';
import type { LiveLine } from '../../lib/jobLogText';

function same(stored: JobLog, live: LiveLine): boolean {
  return stored.content === live.line && stored.stream === live.stream;
}

/** What adding a live entry did to the lines shown after the stored ones. */
export type LiveAddResult = 'appended' | 'absorbed' | 'realigned';

export class LiveMerge {
  private stored: JobLog[] = [];
  /** Live entries of earlier connections that no reload has returned yet. */
  private carried: LiveLine[] = [];
  /** The entries of the current connection, in order. */
  private current: LiveLine[] = [];
  /** The earliest stored position the current connection can start at. */
  private floor = 0;
  /** The stored position of current[0]. */
  private start = 0;

  /** The stored lines as last loaded. */
  get storedLines(): readonly JobLog[] {
    return this.stored;
  }

  /** The live entries to show after the stored lines. */
  shownLive(): LiveLine[] {
    return [...this.carried, ...this.current.slice(this.overlap())];
  }

  /** A new connection of the stream: its entries follow all that is shown. */
  connect(): void {
    this.carried = this.shownLive();
    this.floor = this.stored.length + this.carried.length;
    this.current = [];
    this.start = this.floor;
  }

  /**
   * The stored lines as the database holds them now: `stored` extends the
   * previous ones (a job's stored output only grows).
   */
  setStored(stored: JobLog[]): void {
    const grown = stored.length - this.stored.length;
    this.stored = stored;
    // Carried entries sit right after the previous stored ones.
    this.carried = this.carried.slice(Math.max(0, grown));
    this.align(this.floor);
  }

  add(line: LiveLine): LiveAddResult {
    this.current.push(line);
    const at = this.start + this.current.length - 1;
    if (at >= this.stored.length) return 'appended';
    if (same(this.stored[at], line)) return 'absorbed';
    this.align(this.start + 1);
    return 'realigned';
  }

  private overlap(): number {
    return Math.max(0, Math.min(this.current.length, this.stored.length - this.start));
  }

  // The first start at or after `from` where the current entries agree
  // with the stored lines; past the stored lines they always do.
  private align(from: number): void {
    let start = Math.max(from, this.floor);
    while (start < this.stored.length && !this.agreesAt(start)) start++;
    this.start = start;
  }

  private agreesAt(start: number): boolean {
    const n = Math.min(this.current.length, this.stored.length - start);
    for (let i = 0; i < n; i++) if (!same(this.stored[start + i], this.current[i])) return false;
    return true;
  }
}
