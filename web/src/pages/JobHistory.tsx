import { useCallback, useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import { ChevronLeft, ChevronRight, RefreshCw, Square, X } from 'lucide-react';
import { errorText, request, requestWithHeaders } from '../api/client';
import { isActiveStatus, type Job, type SyncPair } from '../api/types';
import { JobStatusBadge } from '../components/Badges';
import { PageHeader } from '../components/Layout';
import { Spinner } from '../components/Spinner';
import { useToast } from '../components/Toasts';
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
import { listOrEmpty, useMounted } from '../lib/useAsync';
import { NO_JOBS_TEXT, pairName } from './Dashboard';

export function JobHistoryPage() {
  const toast = useToast();
  const isMounted = useMounted();
  const [pairs, setPairs] = useState<SyncPair[]>([]);
  const [filters, setFilters] = useState<JobFilters>(DEFAULT_FILTERS);
  const [page, setPage] = useState(0);
  const [jobs, setJobs] = useState<Job[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);
  const latest = useRef(0);

  useEffect(() => {
    listOrEmpty(request<SyncPair[]>('/api/sync-pairs')).then((p) => {
      if (isMounted()) setPairs(p);
    });
  }, [isMounted]);

  const load = useCallback(async () => {
    // Only the answer to the newest request is shown, whatever order they arrive in.
    const ticket = ++latest.current;
    setLoading(true);
    let data: Job[] = [];
    let headers: Headers | undefined;
    try {
      const answer = await requestWithHeaders<Job[]>(buildJobsQuery(filters, page));
      data = Array.isArray(answer.data) ? answer.data : [];
      headers = answer.headers;
    } catch {
      data = [];
    }
    if (!isMounted() || ticket !== latest.current) return;
    setJobs(data);
    if (headers) {
      const h = headers;
      setTotal((previous) => totalFromHeader(h, previous));
    }
    setLoading(false);
  }, [filters, page, isMounted]);

  useEffect(() => {
    void load();
  }, [load]);

  const changeFilter = (change: Partial<JobFilters>) => {
    setFilters((f) => ({ ...f, ...change }));
    setPage(0);
  };

  const cancel = async (job: Job) => {
    try {
      await request(`/api/jobs/${job.id}/cancel`, { method: 'POST' });
      toast.success('Job cancelled');
      void load();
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
          <button type="button" className="btn-secondary" onClick={() => void load()}>
            <RefreshCw className="h-4 w-4" aria-hidden />
            Refresh
          </button>
        }
      />
      <div className="mb-4 flex flex-wrap items-end gap-3">
        <div>
          <label htmlFor="filter-pair" className="label">
            Sync pair
          </label>
          <select id="filter-pair" className="input w-auto min-w-40" value={filters.syncPairId} onChange={(e) => changeFilter({ syncPairId: e.target.value })}>
            <option value="">All Pairs</option>
            {pairs.map((p) => (
              <option key={p.id} value={String(p.id)}>
                {p.name}
              </option>
            ))}
          </select>
        </div>
        <div>
          <label htmlFor="filter-status" className="label">
            Status
          </label>
          <select id="filter-status" className="input w-auto min-w-36" value={filters.status} onChange={(e) => changeFilter({ status: e.target.value })}>
            {STATUS_FILTERS.map((s) => (
              <option key={s.value} value={s.value}>
                {s.label}
              </option>
            ))}
          </select>
        </div>
        <div>
          <label htmlFor="filter-range" className="label">
            Time range
          </label>
          <select id="filter-range" className="input w-auto min-w-36" value={filters.range} onChange={(e) => changeFilter({ range: e.target.value as TimeRange })}>
            {TIME_RANGES.map((r) => (
              <option key={r.value} value={r.value}>
                {r.label}
              </option>
            ))}
          </select>
        </div>
        {filtered && (
          <button type="button" className="btn-ghost" onClick={() => changeFilter(DEFAULT_FILTERS)}>
            <X className="h-4 w-4" aria-hidden />
            Clear filters
          </button>
        )}
      </div>
      {loading && jobs.length === 0 ? (
        <Spinner />
      ) : jobs.length === 0 ? (
        <div className="card px-4 py-10 text-center">
          <p className="font-medium">No jobs found</p>
          <p className="mt-1 text-sm text-muted">{filtered ? 'Try adjusting your filters' : NO_JOBS_TEXT}</p>
        </div>
      ) : (
        <div className="card overflow-x-auto" aria-busy={loading}>
          <table className="w-full">
            <thead>
              <tr>
                <th className="table-head">ID</th>
                <th className="table-head">Sync Pair</th>
                <th className="table-head">Trigger</th>
                <th className="table-head">Status</th>
                <th className="table-head">Duration</th>
                <th className="table-head">Started</th>
                <th className="table-head">Finished</th>
                <th className="table-head text-right">
                  <span className="sr-only">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {jobs.map((job) => (
                <tr key={job.id} className="hover:bg-surface-raised/50">
                  <td className="table-cell">
                    <Link to={`/jobs/${job.id}`} className="font-mono text-accent hover:underline">
                      #{job.id}
                    </Link>
                  </td>
                  <td className="table-cell">{pairName(pairs, job.sync_pair_id)}</td>
                  <td className="table-cell text-muted">{job.trigger_type}</td>
                  <td className="table-cell">
                    <JobStatusBadge status={job.status} />
                  </td>
                  <td className="table-cell font-mono">{formatJobDuration(job.started_at, job.finished_at)}</td>
                  <td className="table-cell text-muted whitespace-nowrap">{formatDateTime(job.started_at)}</td>
                  <td className="table-cell text-muted whitespace-nowrap">{formatDateTime(job.finished_at)}</td>
                  <td className="table-cell text-right">
                    {isActiveStatus(job.status) && (
                      <button type="button" className="btn-icon hover:text-red-400" aria-label={`Cancel job ${job.id}`} title="Cancel job" onClick={() => cancel(job)}>
                        <Square className="h-4 w-4" aria-hidden />
                      </button>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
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
