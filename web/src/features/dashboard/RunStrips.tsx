// The Dashboard's strips: for each sync pair a cell per recent run, coloured
// by its outcome and as tall as it was long, each a link to the job.
import { useRef, useState } from 'react';
import { Link } from 'react-router';
import { api } from '../../api/endpoints';
import type { Job, SyncPair } from '../../api/types';
import { listOrEmpty, useLoad } from '../../lib/useAsync';
import { STRIP_RUNS, stripCells, type CellTone } from './runStrip';

const TONES: Record<CellTone, string> = {
  success: 'bg-green-500',
  failed: 'bg-red-500',
  cancelled: 'bg-neutral-500',
  active: 'bg-accent',
};

// Pairs whose jobs are asked for at once, so that many pairs do not flood
// the server with requests.
const PARALLEL_LOADS = 6;

async function loadAll(pairs: SyncPair[], signal: AbortSignal): Promise<Map<number, Job[]>> {
  const out = new Map<number, Job[]>();
  let next = 0;
  const worker = async () => {
    while (next < pairs.length && !signal.aborted) {
      const pair = pairs[next++];
      out.set(pair.id, await listOrEmpty(api.jobs.ofPair(pair.id, STRIP_RUNS, { signal })));
    }
  };
  await Promise.all(Array.from({ length: Math.min(PARALLEL_LOADS, pairs.length) }, worker));
  return out;
}

function Strip({ pair, jobs }: { pair: SyncPair; jobs: Job[] }) {
  const cells = stripCells(jobs);
  return (
    <li className="flex flex-col gap-1 px-4 py-2 sm:flex-row sm:items-center sm:gap-3" data-testid={`run-strip-${pair.id}`}>
      <span className="truncate text-sm sm:w-40 sm:shrink-0" title={pair.name}>
        {pair.name}
      </span>
      {cells.length === 0 ? (
        <span className="text-xs text-subtle">No runs yet</span>
      ) : (
        <ol className="flex h-8 items-end gap-0.5" aria-label={`Last ${cells.length} runs of ${pair.name}, oldest first`}>
          {cells.map((c) => (
            <li key={c.id} className="flex h-full items-end">
              <Link
                to={`/jobs/${c.id}`}
                aria-label={c.label}
                title={c.label}
                data-tone={c.tone}
                className={`block w-2.5 rounded-sm hover:opacity-80 focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-accent ${TONES[c.tone]}`}
                style={{ height: `${Math.round(c.height * 100)}%` }}
              />
            </li>
          ))}
        </ol>
      )}
    </li>
  );
}

/**
 * `recentJobs`: the Dashboard's newest jobs. The strips load when the pairs
 * change; when the newest jobs change (a run started or ended) only the
 * strips of their pairs load again.
 */
export function RunStrips({ pairs, recentJobs }: { pairs: SyncPair[]; recentJobs: Job[] }) {
  const [jobs, setJobs] = useState<Map<number, Job[]> | undefined>();
  const pairIds = pairs.map((p) => p.id).join(',');
  const recentKey = recentJobs.map((j) => `${j.id}:${j.status}`).join(',');
  const loadedFor = useRef('');
  useLoad(
    async (signal) => {
      const everything = loadedFor.current !== pairIds;
      const wanted = everything ? pairs : pairs.filter((p) => recentJobs.some((j) => j.sync_pair_id === p.id));
      const loaded = await loadAll(wanted, signal);
      if (signal.aborted) return;
      loadedFor.current = pairIds;
      setJobs((current) => (everything || !current ? loaded : new Map([...current, ...loaded])));
    },
    // The ids stand for the lists, which are new arrays at every reload.
    [pairIds, recentKey],
  );
  if (pairs.length === 0) return null;
  return (
    <section className="card mb-6 overflow-hidden" aria-labelledby="run-strips">
      <div className="border-b border-border px-4 py-3">
        <h2 id="run-strips" className="font-semibold">
          Recent Runs
        </h2>
        <p className="text-xs text-muted">Last {STRIP_RUNS} runs per sync pair: green succeeded, red failed, grey cancelled, teal still going; taller ran longer.</p>
      </div>
      {jobs === undefined ? (
        <p className="px-4 py-3 text-sm text-subtle">Loading…</p>
      ) : (
        <ul className="divide-y divide-border">
          {pairs.map((p) => (
            <Strip key={p.id} pair={p} jobs={jobs.get(p.id) ?? []} />
          ))}
        </ul>
      )}
    </section>
  );
}
