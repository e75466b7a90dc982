import { memo, useEffect, useRef, useState, type RefObject } from 'react';
import type { OutputChunk, OutputView } from '../lib/jobOutput';
import { plural } from '../lib/format';

// Height of one output line: text-xs with leading-relaxed.
const LINE_PX = 19.5;
// Chunks this close to the visible part of the output are drawn.
const DRAW_MARGIN = '800px 0px';
// The newest chunks are drawn at once, without waiting to be seen: while
// auto-scroll follows a run they are the ones on screen.
const EAGER_CHUNKS = 2;

function ChunkRows({ chunk, liveLabel }: { chunk: OutputChunk; liveLabel: string }) {
  const rows = [];
  for (let i = chunk.from; i < chunk.length; i++) {
    const l = chunk.lines[i];
    rows.push(
      <div key={l.seq} data-kind={l.kind} data-stream={l.stream} className={`flex gap-3 ${l.stream === 'stderr' ? 'text-red-400' : 'text-fg'}`}>
        <span className={l.kind === 'live' ? 'shrink-0 font-semibold text-accent select-none' : 'shrink-0 text-subtle select-none'}>{l.kind === 'live' ? liveLabel : l.gutter}</span>
        <span className="min-w-0 whitespace-pre-wrap [overflow-wrap:anywhere]">{l.text}</span>
      </div>,
    );
  }
  return <>{rows}</>;
}

interface ChunkProps {
  chunk: OutputChunk;
  eager: boolean;
  liveLabel: string;
  box: RefObject<HTMLDivElement | null>;
}

/**
 * One chunk of lines, drawn only while it is near the visible part of the
 * output; elsewhere it is an empty box of about its height. A run that
 * prints faster than the screen can follow thus costs the page the few
 * hundred lines in view per frame, not the thousands it keeps.
 */
const Chunk = memo(
  function Chunk({ chunk, eager, liveLabel, box }: ChunkProps) {
    const self = useRef<HTMLDivElement>(null);
    const [near, setNear] = useState(eager || typeof IntersectionObserver === 'undefined');
    useEffect(() => {
      if (typeof IntersectionObserver === 'undefined' || !self.current) return;
      const watch = new IntersectionObserver(([entry]) => setNear(entry.isIntersecting), { root: box.current, rootMargin: DRAW_MARGIN });
      watch.observe(self.current);
      return () => watch.disconnect();
    }, [box]);
    const estimate = (chunk.length - chunk.from) * LINE_PX;
    return (
      <div ref={self} className="[content-visibility:auto]" style={near ? { containIntrinsicSize: `auto ${estimate}px` } : { height: estimate }}>
        {near && <ChunkRows chunk={chunk} liveLabel={liveLabel} />}
      </div>
    );
  },
  // A full chunk never changes; the growing one changes only in length.
  (a, b) => a.chunk.lines === b.chunk.lines && a.chunk.from === b.chunk.from && a.chunk.length === b.chunk.length && a.eager === b.eager && a.liveLabel === b.liveLabel,
);

interface OutputLinesProps {
  view: OutputView;
  /** The scrolling box the lines sit in. */
  box: RefObject<HTMLDivElement | null>;
  /** The gutter of lines that came live: "LIVE" while the job runs, then its final status. */
  liveLabel: string;
  onDownloadFull(): void;
}

/** The shown output lines, after a row that counts the ones no longer shown. */
export function OutputLines({ view, box, liveLabel, onDownloadFull }: OutputLinesProps) {
  const firstEager = view.chunks.length - EAGER_CHUNKS;
  return (
    <>
      {view.hidden > 0 && (
        <p data-kind="earlier" className="mb-1 text-subtle">
          … {plural(view.hidden, 'earlier line')} (
          <button type="button" className="text-accent underline hover:text-fg" onClick={onDownloadFull}>
            download the full log
          </button>
          )
        </p>
      )}
      {view.chunks.map((chunk, i) => (
        <Chunk key={chunk.lines[0].seq} chunk={chunk} eager={i >= firstEager} liveLabel={liveLabel} box={box} />
      ))}
    </>
  );
}
