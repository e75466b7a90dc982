// The transfer figures of a run read from its output, as the server reads
// them for the job_stats table: the --stats block, the summary lines, the
// itemized deletions and the -P progress records. Both sides pass the table
// of real outputs in tests/data/rsync_output_cases.json.

/** Figures of a whole run; a figure is absent when the output did not state it. */
export interface TransferFigures {
  bytesSent?: number;
  bytesReceived?: number;
  totalSize?: number;
  filesTotal?: number;
  filesTransferred?: number;
  filesDeleted?: number;
  speedup?: number;
  /** The summary said "(DRY RUN)": nothing was changed. */
  dryRun: boolean;
}

export interface ProgressFigures {
  /** The highest "xfr#N". */
  filesTransferred?: number;
  /** T of the last "to-chk=M/T". */
  filesTotal?: number;
  /** The sum of the finished files' sizes; absent once one was not a plain count. */
  transferredBytes?: number;
  sizeUnreadable?: boolean;
}

/** The --stats block. */
export interface StatsBlock {
  files?: number;
  regularFiles?: number;
  directories?: number;
  links?: number;
  createdFiles?: number;
  deletedFiles?: number;
  regularFilesTransferred?: number;
  totalFileSize?: number;
  totalTransferredFileSize?: number;
  literalData?: number;
  totalBytesSent?: number;
  totalBytesReceived?: number;
}

/** The two summary lines. */
export interface SummaryFigures {
  sentBytes?: number;
  receivedBytes?: number;
  totalSize?: number;
  speedup?: number;
}

const isDigit = (c: string | undefined) => c !== undefined && c >= '0' && c <= '9';
const isSpace = (c: string) => c === ' ' || c === '\t' || c === '\n' || c === '\v' || c === '\f' || c === '\r';

function trim(s: string): string {
  let a = 0;
  let b = s.length;
  while (a < b && isSpace(s[a])) a++;
  while (b > a && isSpace(s[b - 1])) b--;
  return s.slice(a, b);
}

/** A count as rsync prints it: digits, optionally grouped by threes with "," or "." (one kind per number). */
export function readCount(text: string): number | undefined {
  if (text === '' || !isDigit(text[0]) || !isDigit(text[text.length - 1])) return undefined;
  let separator = '';
  let groupLength = 0;
  let grouped = false;
  let digits = '';
  for (const c of text) {
    if (isDigit(c)) {
      digits += c;
      groupLength++;
      continue;
    }
    if (c !== ',' && c !== '.') return undefined;
    if (separator !== '' && c !== separator) return undefined;
    if (grouped ? groupLength !== 3 : groupLength > 3) return undefined;
    separator = c;
    grouped = true;
    groupLength = 0;
  }
  if (grouped && groupLength !== 3) return undefined;
  const value = BigInt(digits);
  if (value > 9223372036854775807n) return undefined;
  return Number(value);
}

/** The text up to the first blank, ")" or a "," that does not go on with a digit. */
function valueWord(text: string): string {
  let end = 0;
  while (end < text.length && !isSpace(text[end]) && text[end] !== ')') {
    if (text[end] === ',' && !isDigit(text[end + 1])) break;
    end++;
  }
  return text.slice(0, end);
}

function countAfter(line: string, prefix: string): number | undefined {
  if (!line.startsWith(prefix)) return undefined;
  return readCount(valueWord(trim(line.slice(prefix.length))));
}

function readDecimal(text: string): number | undefined {
  const plain = text.replace(',', '.');
  if (!/^\d+(\.\d*)?$/.test(plain)) return undefined;
  return Number(plain);
}

const STATS_LINES: [string, keyof StatsBlock][] = [
  ['Number of created files:', 'createdFiles'],
  ['Number of deleted files:', 'deletedFiles'],
  ['Number of regular files transferred:', 'regularFilesTransferred'],
  ['Total file size:', 'totalFileSize'],
  ['Total transferred file size:', 'totalTransferredFileSize'],
  ['Literal data:', 'literalData'],
  ['Total bytes sent:', 'totalBytesSent'],
  ['Total bytes received:', 'totalBytesReceived'],
];

function countAfterLabel(text: string, label: string): number | undefined {
  const at = text.indexOf(label);
  return at < 0 ? undefined : readCount(valueWord(text.slice(at + label.length)));
}

/** Takes the figures of one --stats line into `stats`; whether it was one. */
export function readStatsLine(piece: string, stats: StatsBlock): boolean {
  const line = trim(piece);
  const files = countAfter(line, 'Number of files:');
  if (files !== undefined) {
    stats.files = files;
    const open = line.indexOf('(');
    if (open >= 0) {
      const breakdown = line.slice(open);
      stats.regularFiles = countAfterLabel(breakdown, 'reg: ');
      stats.directories = countAfterLabel(breakdown, 'dir: ');
      stats.links = countAfterLabel(breakdown, 'link: ');
    }
    return true;
  }
  for (const [prefix, field] of STATS_LINES) {
    const value = countAfter(line, prefix);
    if (value !== undefined) {
      stats[field] = value;
      return true;
    }
  }
  return false;
}

/** Takes the figures of one summary line into `summary`; whether it was one. */
export function readSummaryLine(piece: string, summary: SummaryFigures): boolean {
  const line = trim(piece);
  if (line.startsWith('sent ')) {
    const sent = countAfter(line, 'sent ');
    const at = line.indexOf('received ');
    if (sent === undefined || at < 0) return false;
    const received = countAfter(line.slice(at), 'received ');
    if (received === undefined) return false;
    summary.sentBytes = sent;
    summary.receivedBytes = received;
    return true;
  }
  if (line.startsWith('total size is ')) {
    const total = countAfter(line, 'total size is ');
    if (total === undefined) return false;
    summary.totalSize = total;
    const at = line.indexOf('speedup is ');
    if (at >= 0) summary.speedup = readDecimal(valueWord(line.slice(at + 'speedup is '.length)));
    return true;
  }
  return false;
}

const isDryRunSummary = (line: string) => line.startsWith('total size is ') && trim(line).endsWith('(DRY RUN)');

/** What an --itemize-changes line names: a deletion, another change, or none for other lines. */
function readItemized(piece: string): { deleted: boolean; path: string } | undefined {
  let line = piece;
  while (line.endsWith('\r')) line = line.slice(0, -1);
  if (line.length <= 12 || line[11] !== ' ') return undefined;
  const path = line.slice(12);
  if (line[0] === '*') return { deleted: trim(line.slice(1, 11)) === 'deleting', path };
  if (!'<>ch.'.includes(line[0]) || !'fdLDS'.includes(line[1])) return undefined;
  if (!/^[.+ cstpoguaxnT?]*$/.test(line.slice(2, 11))) return undefined;
  return { deleted: false, path };
}

function countAfterMark(text: string, label: string, stops: string): number | undefined {
  const at = text.indexOf(label);
  if (at < 0) return undefined;
  const rest = text.slice(at + label.length);
  let end = 0;
  while (end < rest.length && !stops.includes(rest[end])) end++;
  return readCount(rest.slice(0, end));
}

/** Takes one finished progress record ("  200,000 100% ... (xfr#2, to-chk=3/6)") into `progress`. */
export function readProgressRecord(record: string, progress: ProgressFigures): boolean {
  const open = record.indexOf('(xfr#');
  if (open < 0) return false;
  const head = trim(record.slice(0, open));
  const sizeWord = valueWord(head);
  const afterSize = trim(head.slice(sizeWord.length));
  if (sizeWord === '' || !valueWord(afterSize).endsWith('%')) return false;
  const bracket = record.slice(open);
  const number = countAfterMark(bracket, 'xfr#', ',)');
  if (number === undefined) return false;
  if (progress.filesTransferred === undefined || number > progress.filesTransferred) progress.filesTransferred = number;
  const check = bracket.indexOf('to-chk=');
  if (check >= 0) {
    const total = countAfterMark(bracket.slice(check), '/', ')');
    if (total !== undefined) progress.filesTotal = total;
  }
  if (progress.sizeUnreadable) return true;
  const size = readCount(sizeWord);
  if (size === undefined) {
    progress.sizeUnreadable = true;
    progress.transferredBytes = undefined;
  } else {
    progress.transferredBytes = (progress.transferredBytes ?? 0) + size;
  }
  return true;
}

const MAX_PENDING = 256;
const mayBeFigures = (c: string) => ' NTLst*<>ch.'.includes(c);

/** What the readers take from one piece alone, as a key to compare and a count of figures. */
function reading(piece: string): { taken: boolean; key: string; known: number } {
  const none = { taken: false, key: '', known: 0 };
  if (piece === '' || !mayBeFigures(piece[0])) return none;
  const progress: ProgressFigures = {};
  const stats: StatsBlock = {};
  const summary: SummaryFigures = {};
  let item: { deleted: boolean; path: string } | undefined;
  let taken = readProgressRecord(piece, progress) || readStatsLine(piece, stats) || readSummaryLine(piece, summary);
  if (!taken) {
    item = readItemized(piece);
    taken = item !== undefined;
  }
  if (!taken) return none;
  const dryRun = isDryRunSummary(piece);
  const values = [progress.filesTransferred, progress.filesTotal, progress.transferredBytes, ...Object.values(stats), ...Object.values(summary)];
  const known = values.filter((v) => v !== undefined).length + (dryRun ? 1 : 0) + (item ? 1 + item.path.length : 0);
  return { taken, key: JSON.stringify([progress, stats, summary, item, dryRun]), known };
}

/** Whether the last piece of an entry and the first of the next are one line the read cut in two. */
function shouldJoin(last: string, next: string): boolean {
  if (!mayBeFigures(last[0]) || last.length + next.length > MAX_PENDING) return false;
  const together = reading(last + next);
  if (!together.taken || reading(next).taken) return false;
  const alone = reading(last);
  if (!alone.taken) return true;
  return together.known >= alone.known && together.key !== alone.key;
}

/** Gathers the figures of a run from its standard output entries, in order. */
export class FigureCollector {
  private pending = '';
  private stats: StatsBlock = {};
  private summary: SummaryFigures = {};
  private progress: ProgressFigures = {};
  private itemsDeleted = 0;
  private itemized = false;
  private dryRun = false;

  addEntry(entry: string): void {
    let rest = entry;
    const firstEnd = rest.search(/[\r\n]/);
    if (this.pending !== '') {
      const first = firstEnd < 0 ? rest : rest.slice(0, firstEnd);
      if (firstEnd !== 0 && shouldJoin(this.pending, first)) {
        this.pending += first;
        if (firstEnd < 0) return;
        rest = rest.slice(firstEnd);
      }
      this.addPiece(this.pending);
      this.pending = '';
    }
    for (;;) {
      const end = rest.search(/[\r\n]/);
      if (end < 0) break;
      if (end > 0) this.addPiece(rest.slice(0, end));
      rest = rest.slice(end + 1);
    }
    if (rest === '') return;
    if (rest.length < MAX_PENDING) this.pending = rest;
    else this.addPiece(rest);
  }

  figures(): TransferFigures {
    const all = this.copy();
    if (all.pending !== '') {
      const last = all.pending;
      all.pending = '';
      all.addPiece(last);
    }
    const st = all.stats;
    const su = all.summary;
    const pr = all.progress;
    return {
      bytesSent: st.totalBytesSent ?? su.sentBytes ?? pr.transferredBytes,
      bytesReceived: st.totalBytesReceived ?? su.receivedBytes,
      totalSize: st.totalFileSize ?? su.totalSize,
      filesTotal: st.files ?? pr.filesTotal,
      filesTransferred: st.regularFilesTransferred ?? pr.filesTransferred,
      filesDeleted: st.deletedFiles ?? (all.itemized ? all.itemsDeleted : undefined),
      speedup: su.speedup,
      dryRun: all.dryRun,
    };
  }

  private copy(): FigureCollector {
    const c = new FigureCollector();
    c.pending = this.pending;
    c.stats = { ...this.stats };
    c.summary = { ...this.summary };
    c.progress = { ...this.progress };
    c.itemsDeleted = this.itemsDeleted;
    c.itemized = this.itemized;
    c.dryRun = this.dryRun;
    return c;
  }

  private addPiece(piece: string): void {
    const first = piece[0];
    if (first === ' ') {
      readProgressRecord(piece, this.progress);
    } else if (first === 'N' || first === 'T' || first === 'L') {
      readStatsLine(piece, this.stats);
    } else if (first === 's' || first === 't') {
      if (readSummaryLine(piece, this.summary) && isDryRunSummary(piece)) this.dryRun = true;
    }
    if ('*<>ch.'.includes(first)) {
      const item = readItemized(piece);
      if (item) {
        this.itemized = true;
        if (item.deleted) this.itemsDeleted++;
      }
    }
  }
}

/** The figures of a job's output entries (standard output only, in order). */
export function figuresOf(entries: Iterable<string>): TransferFigures {
  const c = new FigureCollector();
  for (const e of entries) c.addEntry(e);
  return c.figures();
}
