// The job screen's "Transfer" card: what the run moved, read from the output
// lines the screen already holds, as the server reads them for its figures.
import { useMemo, useRef } from 'react';
import type { JobOutput } from '../../lib/jobOutput';
import { FigureCollector, type TransferFigures } from './rsyncFigures';

/** 512 B, 1.5 KiB, 20.0 GiB. */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KiB', 'MiB', 'GiB', 'TiB', 'PiB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit + 1 < units.length) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

/**
 * The figures of the job's standard output so far: the stored lines, then
 * the live ones. While only live lines are added they are read once each;
 * any other change (the stored lines loaded, or put in place of the live
 * ones once the job has ended) reads everything again.
 */
export function useTransferFigures(output: JobOutput, version: number): TransferFigures {
  const read = useRef<{ output: JobOutput; collector: FigureCollector; stored: number; live: number } | undefined>(undefined);
  return useMemo(() => {
    let r = read.current;
    if (r?.output !== output || r.stored !== output.stored.length || r.live > output.live.length) {
      r = { output, collector: new FigureCollector(), stored: 0, live: 0 };
      read.current = r;
      for (const l of output.stored) {
        if (l.stream === 'stdout') r.collector.addEntry(l.content);
      }
      r.stored = output.stored.length;
    }
    for (; r.live < output.live.length; r.live++) {
      const l = output.live[r.live];
      if (l.stream === 'stdout') r.collector.addEntry(l.line);
    }
    return r.collector.figures();
    // `version` changes with every change of the output.
  }, [output, version]);
}

export const hasFigures = (f: TransferFigures) =>
  f.filesTransferred !== undefined || f.filesTotal !== undefined || f.bytesSent !== undefined || f.speedup !== undefined || f.filesDeleted !== undefined;

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div>
      <dt className="text-xs text-subtle">{label}</dt>
      <dd className="font-mono text-sm font-medium" data-testid={`transfer-${label}`}>
        {value}
      </dd>
    </div>
  );
}

function filesText(f: TransferFigures): string {
  if (f.filesTransferred === undefined) return f.filesTotal === undefined ? '-' : `? of ${f.filesTotal}`;
  return f.filesTotal === undefined ? String(f.filesTransferred) : `${f.filesTransferred} of ${f.filesTotal}`;
}

export function TransferCard({ figures }: { figures: TransferFigures }) {
  return (
    <section className="card mb-6 p-4" aria-labelledby="transfer-title">
      <div className="mb-2 flex flex-wrap items-baseline gap-2">
        <h2 id="transfer-title" className="text-xs font-medium tracking-wide text-subtle uppercase">
          Transfer
        </h2>
        {figures.dryRun && <span className="text-xs text-muted">dry run: nothing was changed</span>}
      </div>
      <dl className="grid grid-cols-2 gap-4 sm:grid-cols-4">
        <Figure label="Files" value={filesText(figures)} />
        <Figure label="Sent" value={figures.bytesSent === undefined ? '-' : formatBytes(figures.bytesSent)} />
        <Figure label="Speed-up" value={figures.speedup === undefined ? '-' : figures.speedup.toFixed(2)} />
        <Figure label="Deleted" value={figures.filesDeleted === undefined ? '-' : String(figures.filesDeleted)} />
      </dl>
    </section>
  );
}
