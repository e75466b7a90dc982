// The output of the job screen: the stored lines, reloaded whenever the
// stream (re)connects and when the job ends, merged with the lines that
// arrive live in between.
import type { JobLog } from '../../api/types';
import type { LiveLine } from '../../lib/jobLogText';
import { JobOutput } from '../../lib/jobOutput';
import { LiveMerge } from './liveMerge';

/** Reads the stored lines from a position on (storedLog.fetchStoredFrom). */
export type StoredReader = (offset: number, signal: AbortSignal) => Promise<JobLog[]>;

export class JobLogFeed {
  private readonly merge = new LiveMerge();
  /** The stored lines have been read once: live lines may be shown. */
  private ready = false;
  private reading: Promise<void> | undefined;
  private readAgain = false;
  private jobEnded = false;

  constructor(
    readonly output: JobOutput,
    private readonly readStored: StoredReader,
    private readonly signal: AbortSignal,
  ) {}

  /** The stream has (re)connected: what it missed is in the database. */
  connected(): void {
    this.merge.connect();
    void this.reload();
  }

  live(line: LiveLine): void {
    if (this.merge.add(line) === 'appended' && this.ready) this.output.addLive(line);
  }

  /**
   * The job has ended: every line it wrote is stored, so once they are read
   * the view is exactly the stored lines.
   */
  ended(): Promise<void> {
    this.jobEnded = true;
    return this.reload();
  }

  /**
   * Reads the stored lines that are new since the last read (a job's stored
   * output only grows) and shows them. Calls while a read runs make one more
   * read after it. A failed read keeps what is shown.
   */
  reload(): Promise<void> {
    if (this.reading) {
      this.readAgain = true;
      return this.reading;
    }
    this.reading = (async () => {
      do {
        this.readAgain = false;
        // Only a read that began after the end holds every line.
        const complete = this.jobEnded;
        try {
          const known = this.merge.storedLines;
          const tail = await this.readStored(known.length, this.signal);
          if (this.signal.aborted) return;
          this.merge.setStored([...known, ...tail]);
          if (complete) this.merge.end();
        } catch {
          if (this.signal.aborted) return;
        }
        this.ready = true;
        this.show();
      } while (this.readAgain);
    })().finally(() => (this.reading = undefined));
    return this.reading;
  }

  private show(): void {
    this.output.replace(this.merge.storedLines, this.merge.shownLive());
  }
}
