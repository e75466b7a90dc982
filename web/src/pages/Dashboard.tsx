import { useState } from 'react';
import { Link } from 'react-router';
import { Activity, CalendarClock, Server, Wifi } from 'lucide-react';
import type { LucideIcon } from 'lucide-react';
import { api } from '../api/endpoints';
import type { Job, Machine, SyncPair } from '../api/types';
import { JobStatusBadge } from '../components/Badges';
import { DataTable, EmptyState } from '../components/DataTable';
import { JobLink } from '../components/JobLink';
import { PageHeader } from '../components/Layout';
import { RunStrips } from '../features/dashboard/RunStrips';
import { Spinner } from '../components/Spinner';
import { RelativeTime } from '../components/RelativeTime';
import { loadJobCounts, type JobCounts } from '../lib/jobCounts';
import { useJobsFeed } from '../lib/jobsFeed';
import { NO_JOBS_TEXT, pairName } from '../lib/labels';
import { listOrEmpty, useLoad } from '../lib/useAsync';

const RECENT_JOBS = 5;

export interface DashboardFigures {
  totalMachines: number;
  online: number;
  jobsToday: number;
  running: number;
}

export function dashboardFigures(machines: Machine[], counts: JobCounts): DashboardFigures {
  return {
    totalMachines: machines.length,
    online: machines.filter((m) => m.status.startsWith('online')).length,
    jobsToday: counts.today,
    running: counts.active,
  };
}

function Figure({ label, value, icon: Icon }: { label: string; value: number; icon: LucideIcon }) {
  return (
    <div className="card flex items-center justify-between p-4">
      <div>
        <p className="text-sm text-muted">{label}</p>
        <p className="mt-1 text-3xl font-semibold" data-testid={`figure-${label}`}>
          {value}
        </p>
      </div>
      <Icon className="h-8 w-8 text-accent/70" aria-hidden />
    </div>
  );
}

export function DashboardPage() {
  const [loading, setLoading] = useState(true);
  const [machines, setMachines] = useState<Machine[]>([]);
  const [jobs, setJobs] = useState<Job[]>([]);
  const [pairs, setPairs] = useState<SyncPair[]>([]);
  const [counts, setCounts] = useState<JobCounts>({ today: 0, active: 0 });

  const load = useLoad(async (signal) => {
    const [m, j, p, c] = await Promise.all([
      listOrEmpty(api.machines.list({ signal })),
      listOrEmpty(api.jobs.recent(RECENT_JOBS, { signal })),
      listOrEmpty(api.syncPairs.list({ signal })),
      loadJobCounts(new Date(), signal),
    ]);
    if (signal.aborted) return;
    setMachines(m);
    setJobs(j.slice(0, RECENT_JOBS));
    setPairs(p);
    setCounts(c);
    setLoading(false);
  }, []);
  // Status changes move the figures and the table; machine states change
  // with the runs that reach them.
  useJobsFeed(load);

  const figures = dashboardFigures(machines, counts);

  return (
    <div>
      <PageHeader title="Dashboard" subtitle="Overview of your machines and sync jobs" />
      {loading ? (
        <Spinner />
      ) : (
        <>
          <div className="mb-6 grid grid-cols-2 gap-4 lg:grid-cols-4">
            <Figure label="Total Machines" value={figures.totalMachines} icon={Server} />
            <Figure label="Online" value={figures.online} icon={Wifi} />
            <Figure label="Jobs Today" value={figures.jobsToday} icon={CalendarClock} />
            <Figure label="Running" value={figures.running} icon={Activity} />
          </div>
          <RunStrips pairs={pairs} recentJobs={jobs} />
          <section className="card overflow-hidden" aria-labelledby="recent-jobs">
            <div className="flex items-center justify-between border-b border-border px-4 py-3">
              <h2 id="recent-jobs" className="font-semibold">
                Recent Jobs
              </h2>
              <Link to="/jobs" className="text-sm text-accent hover:underline">
                View all
              </Link>
            </div>
            {jobs.length === 0 ? (
              <EmptyState title="No jobs yet" hint={NO_JOBS_TEXT} framed={false} />
            ) : (
              <DataTable headings={['ID', 'Sync Pair', 'Status', 'Started']} framed={false}>
                {jobs.map((job) => (
                  <tr key={job.id} className="hover:bg-surface-raised/50">
                    <td className="table-cell">
                      <JobLink id={job.id} />
                    </td>
                    <td className="table-cell">{pairName(pairs, job.sync_pair_id)}</td>
                    <td className="table-cell">
                      <JobStatusBadge status={job.status} />
                    </td>
                    <td className="table-cell text-muted">
                      <RelativeTime value={job.started_at} />
                    </td>
                  </tr>
                ))}
              </DataTable>
            )}
          </section>
        </>
      )}
    </div>
  );
}
