// Lines that came live, merged with the job's stored lines so that every
// entry is shown exactly once, in storage order.
//
// The engine stores each batch of output before it publishes the batch's
// events, and publishes in storage order, so the entries of one connection
// of the job's stream follow storage order, start no earlier than everything
// the page knew of when the connection opened, and miss only what a stream
// too slow to take its events lost. Which stored line a live entry is, is
// not in the events: the merge matches the connection's entries, in order,
// to the first stored lines with the same stream and text. An entry that no
// stored line matches came after all of them, and so did every later one.
// Only repeated identical entries can make a match wrong, and then only
// until the next read: once the job has ended, every entry is stored and the
// view is exactly the stored lines.
import type { JobLog } from '../../api/types';
import type { LiveLine } from '../../lib/jobLogText';

function same(stored: JobLog, live: LiveLine): boolean {
  return stored.content === live.line && stored.stream === live.stream;
}

/** What adding a live entry did: matched a stored line, or follows them. */
export type LiveAddResult = 'absorbed' | 'appended';

export class LiveMerge {
  private stored: JobLog[] = [];
  /** Live entries of earlier connections that no read has returned yet. */
  private carried: LiveLine[] = [];
  /** The entries of the current connection, in order. */
  private current: LiveLine[] = [];
  /** The earliest stored position the current connection can start at. */
  private floor = 0;
  /** current[0..matched) are stored lines; the others follow them. */
  private matched = 0;
  /** The stored position after the last matched entry. */
  private next = 0;
  /** An entry matched no stored line: the later ones cannot either. */
  private beyond = false;

  /** The stored lines as last read. */
  get storedLines(): readonly JobLog[] {
    return this.stored;
  }

  /** The live entries to show after the stored lines. */
  shownLive(): LiveLine[] {
    return [...this.carried, ...this.current.slice(this.matched)];
  }

  /** A new connection of the stream: its entries follow all that is shown. */
  connect(): void {
    this.carried = this.shownLive();
    this.floor = this.stored.length + this.carried.length;
    this.current = [];
    this.match();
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
    this.match();
  }

  /** The job has ended and `setStored` had all its lines: nothing live is left. */
  end(): void {
    this.carried = [];
    this.current = [];
    this.floor = this.stored.length;
    this.match();
  }

  add(line: LiveLine): LiveAddResult {
    this.current.push(line);
    if (this.matched === this.current.length - 1 && this.find(line)) return 'absorbed';
    return 'appended';
  }

  private match(): void {
    this.matched = 0;
    this.next = this.floor;
    this.beyond = false;
    for (const line of this.current) if (!this.find(line)) break;
  }

  private find(line: LiveLine): boolean {
    if (this.beyond) return false;
    for (let at = this.next; at < this.stored.length; at++) {
      if (same(this.stored[at], line)) {
        this.next = at + 1;
        this.matched++;
        return true;
      }
    }
    this.beyond = true;
    return false;
  }
}
