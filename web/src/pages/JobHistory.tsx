import { useState } from 'react';
import { ChevronLeft, ChevronRight, CircleStop, RefreshCw, X } from 'lucide-react';
import { errorText } from '../api/client';
import { api } from '../api/endpoints';
import { isActiveStatus, type Job, type JobStatus, type SyncPair } from '../api/types';
import { JobStatusBadge } from '../components/Badges';
import { DataTable, EmptyState, IconButton, RowActions } from '../components/DataTable';
import { JobLink } from '../components/JobLink';
import { PageHeader } from '../components/Layout';
import { Spinner } from '../components/Spinner';
import { useToast } from '../components/Toasts';
import { DurationTrend } from '../features/jobs/DurationTrend';
import { formatDateTime, formatJobDuration } from '../lib/format';
import {
  buildJobsQuery,
  DEFAULT_FILTERS,
  filtersDiffer,
  pageCount,
  STATUS_FILTERS,
  TIME_RANGES,
  totalFromHeader,
  type JobFilters,
  type TimeRange,
} from '../lib/jobsQuery';
import { useJobsFeed } from '../lib/jobsFeed';
import { NO_JOBS_TEXT, pairName } from '../lib/labels';
import { listOrEmpty, useLoad } from '../lib/useAsync';

interface FilterSelectProps {
  id: string;
  label: string;
  /** The select's minimum width class. */
  width: string;
  value: string;
  options: readonly { value: string; label: string }[];
  onChange(value: string): void;
}

/** One labelled filter above the list. */
function FilterSelect({ id, label, width, value, options, onChange }: FilterSelectProps) {
  return (
    <div>
      <label htmlFor={id} className="label">
        {label}
      </label>
      <select id={id} className={`input w-auto ${width}`} value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </div>
  );
}

export function JobHistoryPage() {
  const toast = useToast();
  const [pairs, setPairs] = useState<SyncPair[]>([]);
  const [filters, setFilters] = useState<JobFilters>(DEFAULT_FILTERS);
  const [page, setPage] = useState(0);
  const [jobs, setJobs] = useState<Job[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);

  useLoad(async (signal) => {
    const p = await listOrEmpty(api.syncPairs.list({ signal }));
    if (!signal.aborted) setPairs(p);
  }, []);

  // A newer request aborts the one before, so only the newest answer is shown.
  const load = useLoad(
    async (signal) => {
      setLoading(true);
      let data: Job[] = [];
      let headers: Headers | undefined;
      try {
        const answer = await api.jobs.list(buildJobsQuery(filters, page), { signal });
        data = Array.isArray(answer.data) ? answer.data : [];
        headers = answer.headers;
      } catch {
        data = [];
      }
      if (signal.aborted) return;
      setJobs(data);
      if (headers) {
        const h = headers;
        setTotal((previous) => totalFromHeader(h, previous));
      }
      setLoading(false);
    },
    [filters, page],
  );

  // The list follows status changes, and reloads after the stream's
  // reconnections, which lose what was published in between.
  useJobsFeed(load);

  const changeFilter = (change: Partial<JobFilters>) => {
    setFilters((f) => ({ ...f, ...change }));
    setPage(0);
  };

  const cancel = async (job: Job) => {
    try {
      await api.jobs.cancel(job.id);
      toast.success('Job cancelled');
      load();
    } catch (err) {
      toast.error(errorText(err));
    }
  };

  const pages = pageCount(total);
  const filtered = filtersDiffer(filters);

  return (
    <div>
      <PageHeader
        title="Job History"
        subtitle={`${total} ${total === 1 ? 'job' : 'jobs'} found`}
        actions={
          <button type="button" className="btn-secondary" onClick={load}>
            <RefreshCw className="h-4 w-4" aria-hidden />
            Refresh
          </button>
        }
      />
      <div className="mb-4 flex flex-wrap items-end gap-3">
        <FilterSelect
          id="filter-pair"
          label="Sync pair"
          width="min-w-40"
          value={filters.syncPairId}
          options={[{ value: '', label: 'All Pairs' }, ...pairs.map((p) => ({ value: String(p.id), label: p.name }))]}
          onChange={(v) => changeFilter({ syncPairId: v })}
        />
        <FilterSelect id="filter-status" label="Status" width="min-w-36" value={filters.status} options={STATUS_FILTERS} onChange={(v) => changeFilter({ status: v as JobStatus | '' })} />
        <FilterSelect id="filter-range" label="Time range" width="min-w-36" value={filters.range} options={TIME_RANGES} onChange={(v) => changeFilter({ range: v as TimeRange })} />
        {filtered && (
          <button type="button" className="btn-ghost" onClick={() => changeFilter(DEFAULT_FILTERS)}>
            <X className="h-4 w-4" aria-hidden />
            Clear filters
          </button>
        )}
      </div>
      {filters.syncPairId !== '' && <DurationTrend jobs={jobs} pairName={pairName(pairs, Number(filters.syncPairId))} />}
      {loading && jobs.length === 0 ? (
        <Spinner />
      ) : jobs.length === 0 ? (
        <EmptyState title="No jobs found" hint={filtered ? 'Try adjusting your filters' : NO_JOBS_TEXT} />
      ) : (
        <DataTable headings={['ID', 'Sync Pair', 'Trigger', 'Status', 'Duration', 'Started', 'Finished']} actions busy={loading}>
          {jobs.map((job) => (
            <tr key={job.id} className="hover:bg-surface-raised/50">
              <td className="table-cell">
                <JobLink id={job.id} />
              </td>
              <td className="table-cell">{pairName(pairs, job.sync_pair_id)}</td>
              <td className="table-cell text-muted">{job.trigger_type}</td>
              <td className="table-cell">
                <JobStatusBadge status={job.status} />
              </td>
              <td className="table-cell font-mono">{formatJobDuration(job.started_at, job.finished_at)}</td>
              <td className="table-cell text-muted whitespace-nowrap">{formatDateTime(job.started_at)}</td>
              <td className="table-cell text-muted whitespace-nowrap">{formatDateTime(job.finished_at)}</td>
              <RowActions>
                {isActiveStatus(job.status) && <IconButton icon={CircleStop} label={`Cancel job ${job.id}`} title="Cancel job" danger onClick={() => cancel(job)} />}
              </RowActions>
            </tr>
          ))}
        </DataTable>
      )}
      {pages > 1 && (
        <nav aria-label="Pagination" className="mt-4 flex items-center justify-between text-sm text-muted">
          <span>
            Page {page + 1} of {pages} ({total})
          </span>
          <div className="flex gap-2">
            <button type="button" className="btn-secondary" aria-label="Previous page" disabled={page === 0} onClick={() => setPage((p) => Math.max(0, p - 1))}>
              <ChevronLeft className="h-4 w-4" aria-hidden />
            </button>
            <button type="button" className="btn-secondary" aria-label="Next page" disabled={page + 1 >= pages} onClick={() => setPage((p) => p + 1)}>
              <ChevronRight className="h-4 w-4" aria-hidden />
            </button>
          </div>
        </nav>
      )}
    </div>
  );
}
