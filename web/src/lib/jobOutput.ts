// The output of the job screen: every entry as it came (for the download,
// the copy and the error report) and the lines shown for them. A long run
// can print hundreds of thousands of entries, so appending costs amortised
// O(1), only the newest lines are kept for display, and those sit in chunks
// that stay unchanged once full, which lets the screen redraw only the chunk
// that is still growing.
import type { JobLog } from '../api/types';
import { formatClock } from './format';
import type { LiveLine } from './jobLogText';

/** At most this many lines are shown; older ones are only counted. */
export const SHOWN_LINES_LIMIT = 5000;
const CHUNK_SIZE = 250;

// Listeners hear of additions at most once per frame, however fast entries
// arrive; a hidden tab draws nothing until it is shown again.
function nextFrame(callback: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(callback);
  else setTimeout(callback, 16);
}

export interface OutputLine {
  /** Position of the line in the whole output, for keys. */
  seq: number;
  kind: 'stored' | 'live';
  stream: string;
  /** The stored line's local clock time, or "LIVE". */
  gutter: string;
  text: string;
}

/**
 * A stretch of shown lines: `lines[from]` up to, not including,
 * `lines[length]`. A chunk's array grows in place until it is full, so
 * `length` tells a drawn chunk whether it changed.
 */
export interface OutputChunk {
  lines: readonly OutputLine[];
  from: number;
  length: number;
}

export interface OutputView {
  /** Lines that are no longer shown. */
  hidden: number;
  chunks: OutputChunk[];
}

/**
 * The lines an entry is shown as: one per line feed, and of a line that is
 * carriage-return-separated progress only its last segment (what a terminal
 * would show). A trailing line feed does not make an empty line.
 */
export function displayLines(entry: string): string[] {
  const lines = entry.split('\n');
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  return lines.map((line) => {
    const segments = line.split('\r');
    for (let i = segments.length - 1; i >= 0; i--) if (segments[i] !== '') return segments[i];
    return '';
  });
}

export class JobOutput {
  readonly stored: JobLog[] = [];
  readonly live: LiveLine[] = [];
  private readonly chunks: OutputLine[][] = [];
  /** Lines dropped from the front of `chunks`. */
  private dropped = 0;
  private total = 0;
  private listeners = new Set<() => void>();
  private version = 0;
  private notifying = false;

  constructor(private readonly limit = SHOWN_LINES_LIMIT) {}

  /**
   * Shows `stored` and then `live` in place of everything so far. The lines
   * keep their positions (and so their keys), so a line that was shown live
   * and is now stored changes only its time.
   */
  replace(stored: readonly JobLog[], live: readonly LiveLine[]): void {
    [stored, live] = [[...stored], [...live]];
    this.stored.length = 0;
    this.live.length = 0;
    this.chunks.length = 0;
    this.dropped = 0;
    this.total = 0;
    this.addStored(stored);
    for (const line of live) this.addLive(line);
  }

  addStored(lines: readonly JobLog[]): void {
    for (const l of lines) {
      this.stored.push(l);
      this.show('stored', l.stream, formatClock(l.timestamp), l.content);
    }
    this.changed();
  }

  addLive(line: LiveLine): void {
    this.live.push(line);
    this.show('live', line.stream, 'LIVE', line.line);
    this.changed();
  }

  /** Lines the entries are shown as, including those no longer shown. */
  get lineTotal(): number {
    return this.total;
  }

  /** Entries received: stored plus live. */
  get entryCount(): number {
    return this.stored.length + this.live.length;
  }

  view(): OutputView {
    const kept = this.total - this.dropped;
    const shown = Math.min(kept, this.limit);
    let skip = kept - shown;
    const chunks: OutputChunk[] = [];
    for (const lines of this.chunks) {
      if (skip >= lines.length) {
        skip -= lines.length;
        continue;
      }
      chunks.push({ lines, from: skip, length: lines.length });
      skip = 0;
    }
    return { hidden: this.total - shown, chunks };
  }

  /** For useSyncExternalStore: a number that changes with every notification. */
  snapshot = (): number => this.version;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private show(kind: OutputLine['kind'], stream: string, gutter: string, entry: string): void {
    for (const text of displayLines(entry)) {
      let last = this.chunks[this.chunks.length - 1];
      if (!last || last.length === CHUNK_SIZE) {
        last = [];
        this.chunks.push(last);
      }
      last.push({ seq: this.total++, kind, stream, gutter, text });
    }
    // Whole chunks go once they are entirely older than the shown lines.
    while (this.chunks.length > 1 && this.total - this.dropped - this.chunks[0].length >= this.limit) {
      this.dropped += this.chunks.shift()!.length;
    }
  }

  private changed(): void {
    if (this.notifying) return;
    this.notifying = true;
    nextFrame(() => {
      this.notifying = false;
      this.version++;
      for (const listener of this.listeners) listener();
    });
  }
}
