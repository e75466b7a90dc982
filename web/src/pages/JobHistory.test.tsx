import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Job, JobStatus } from '../api/types';
import { fakeApi, json } from '../test/fakeApi';
import { FakeEventSource } from '../test/fakeEventSource';
import { renderScreen } from '../test/render';
import { JobHistoryPage } from './JobHistory';

const NOW = new Date('2026-07-08T12:00:00.000Z');

function job(id: number, status: JobStatus): Job {
  return { id, sync_pair_id: 1, trigger_type: 'manual', status, started_at: '2026-07-08T11:00:00Z', finished_at: status === 'running' ? null : '2026-07-08T11:00:42Z', log_file: null, log_line_count: 0 };
}

function queryOf(url: string): Record<string, string> {
  return Object.fromEntries(new URLSearchParams(url.split('?')[1]).entries());
}

describe('job history', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  function setup(total: string | null, jobs: Job[]) {
    return fakeApi({
      'GET /api/sync-pairs': () => json([{ id: 1, name: 'docs', source_machine_id: null, source_path: '/a', dest_machine_id: null, dest_path: '/b', direction: 'push', rsync_flags: '-aP', exclude_patterns: '', enabled: true }]),
      'GET /api/jobs': () => json(jobs, 200, total === null ? {} : { 'X-Total-Count': total }),
      'POST /api/jobs/3/cancel': () => json({ status: 'cancelled' }),
    });
  }

  it('reloads its page on status events and after the all-jobs stream reconnects', async () => {
    const api = setup('2', [job(3, 'running'), job(2, 'success')]);
    renderScreen('/jobs', '/jobs', <JobHistoryPage />);
    expect(await screen.findByText('2 jobs found')).toBeInTheDocument();
    const [feed] = FakeEventSource.created.filter((s) => s.url === '/api/jobs/stream');
    feed.emit('open', '');
    expect(api.callsTo('GET', '/api/jobs')).toHaveLength(1);
    feed.emit('open', '');
    await waitFor(() => expect(api.callsTo('GET', '/api/jobs')).toHaveLength(2));
    expect(queryOf(api.callsTo('GET', '/api/jobs')[1].url)).toEqual(queryOf(api.callsTo('GET', '/api/jobs')[0].url));
  });

  it('opens on the last 7 days and shows the total from X-Total-Count', async () => {
    const api = setup('120', [job(3, 'running'), job(2, 'success')]);
    renderScreen('/jobs', '/jobs', <JobHistoryPage />);
    expect(await screen.findByText('120 jobs found')).toBeInTheDocument();
    expect(queryOf(api.callsTo('GET', '/api/jobs')[0].url)).toEqual({ limit: '50', offset: '0', from: '2026-07-01T12:00:00.000Z' });
    expect(screen.getByText('Page 1 of 3 (120)')).toBeInTheDocument();
    expect(screen.getByText('42s')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Clear filters' })).not.toBeInTheDocument();
    // Only the active job can be cancelled.
    expect(screen.getByRole('button', { name: 'Cancel job 3' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Cancel job 2' })).not.toBeInTheDocument();
  });

  it('goes back to the first page on a filter change and clears all filters', async () => {
    const api = setup('120', [job(3, 'running')]);
    renderScreen('/jobs', '/jobs', <JobHistoryPage />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Next page' }));
    await waitFor(() => expect(queryOf(api.calls.at(-1)!.url).offset).toBe('50'));

    await user.selectOptions(screen.getByLabelText('Status'), 'Failed');
    await waitFor(() => expect(queryOf(api.calls.at(-1)!.url)).toMatchObject({ offset: '0', status: 'failed' }));
    await user.selectOptions(screen.getByLabelText('Sync pair'), 'docs');
    await user.selectOptions(screen.getByLabelText('Time range'), 'All time');
    await waitFor(() => {
      const q = queryOf(api.calls.at(-1)!.url);
      expect(q).toEqual({ limit: '50', offset: '0', status: 'failed', sync_pair_id: '1' });
    });

    await user.click(screen.getByRole('button', { name: 'Clear filters' }));
    await waitFor(() => expect(queryOf(api.calls.at(-1)!.url)).toEqual({ limit: '50', offset: '0', from: '2026-07-01T12:00:00.000Z' }));
    expect(screen.getByLabelText('Time range')).toHaveValue('7d');
  });

  it('shows the empty texts and keeps the previous total when the header is missing', async () => {
    setup(null, []);
    renderScreen('/jobs', '/jobs', <JobHistoryPage />);
    expect(await screen.findByText('No jobs found')).toBeInTheDocument();
    expect(screen.getByText('Sync pairs will appear here once jobs are executed')).toBeInTheDocument();
    expect(screen.getByText('0 jobs found')).toBeInTheDocument();
    await userEvent.setup().selectOptions(screen.getByLabelText('Status'), 'Queued');
    expect(await screen.findByText('Try adjusting your filters')).toBeInTheDocument();
  });

  it('cancels an active job without a body', async () => {
    const api = setup('1', [job(3, 'queued')]);
    renderScreen('/jobs', '/jobs', <JobHistoryPage />);
    await userEvent.setup().click(await screen.findByRole('button', { name: 'Cancel job 3' }));
    expect(await screen.findByText('Job cancelled')).toBeInTheDocument();
    expect(api.callsTo('POST', '/api/jobs/3/cancel')[0].body).toBeUndefined();
    expect(within(screen.getByRole('table')).getByText('queued')).toBeInTheDocument();
  });
});
