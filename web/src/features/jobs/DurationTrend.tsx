// Above Job History's table when one pair is chosen: how long its runs
// took, oldest on the left, so that a pair growing slower shows at a glance.
import { Link } from 'react-router';
import type { Job } from '../../api/types';
import { formatDuration } from '../../lib/format';
import { durationTrend } from './durationTrend';

const BAR_TONES: Record<string, string> = {
  success: 'bg-green-500',
  failed: 'bg-red-500',
};

export function DurationTrend({ jobs, pairName }: { jobs: Job[]; pairName: string }) {
  const trend = durationTrend(jobs);
  if (trend.points.length < 2 || trend.medianMs === undefined || trend.longestMs === undefined) return null;
  const summary = `Median ${formatDuration(trend.medianMs)}, longest ${formatDuration(trend.longestMs)} over ${trend.points.length} runs`;
  return (
    <section className="card mb-4 p-4" aria-labelledby="duration-trend">
      <div className="mb-2 flex flex-wrap items-baseline justify-between gap-2">
        <h2 id="duration-trend" className="text-sm font-semibold">
          Duration of {pairName}
        </h2>
        <p className="text-xs text-muted" data-testid="trend-summary">
          {summary}
        </p>
      </div>
      <ol className="flex h-16 items-end gap-0.5" aria-label={`Durations of the runs shown, oldest first. ${summary}`}>
        {trend.points.map((p) => {
          const label = `Job #${p.id}: ${formatDuration(p.ms)}`;
          return (
            <li key={p.id} className="flex h-full min-w-1 flex-1 items-end">
              <Link
                to={`/jobs/${p.id}`}
                aria-label={label}
                title={label}
                className={`block w-full rounded-sm hover:opacity-80 ${BAR_TONES[p.status] ?? 'bg-neutral-500'}`}
                style={{ height: `${Math.max(4, Math.round(p.share * 100))}%` }}
              />
            </li>
          );
        })}
      </ol>
    </section>
  );
}
