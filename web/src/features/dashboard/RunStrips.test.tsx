import { render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import type { Job, SyncPair } from '../../api/types';
import { DashboardPage } from '../../pages/Dashboard';
import { fakeApi, json } from '../../test/fakeApi';
import { renderScreen } from '../../test/render';
import { RunStrips } from './RunStrips';

const pair = (id: number, name: string): SyncPair => ({ id, name, source_machine_id: null, source_path: '/a/', dest_machine_id: null, dest_path: '/b', direction: 'push', rsync_flags: '-aP', exclude_patterns: '', enabled: true });

const run = (id: number, pairId: number, status: Job['status']): Job => ({
  id,
  sync_pair_id: pairId,
  trigger_type: 'scheduled',
  status,
  started_at: '2027-01-04T03:00:00Z',
  finished_at: '2027-01-04T03:00:30Z',
  log_file: null,
});

describe('Dashboard run strips', () => {
  it('asks for the last 20 jobs of each pair and links every cell to its job', async () => {
    const api = fakeApi({
      'GET /api/machines': () => json([]),
      'GET /api/sync-pairs': () => json([pair(1, 'docs'), pair(2, 'photos')]),
      'GET /api/jobs': (call) => {
        const id = new URL(call.url, 'http://x').searchParams.get('sync_pair_id');
        if (id === '1') return json([run(12, 1, 'failed'), run(11, 1, 'success')]);
        if (id === '2') return json([]);
        return json([run(12, 1, 'failed')]);
      },
    });
    renderScreen('/', '/', <DashboardPage />);
    const docs = await screen.findByTestId('run-strip-1');
    await waitFor(() => expect(within(docs).getAllByRole('link')).toHaveLength(2));
    const urls = api.callsTo('GET', '/api/jobs').map((c) => c.url);
    expect(urls).toContain('/api/jobs?sync_pair_id=1&limit=20');
    expect(urls).toContain('/api/jobs?sync_pair_id=2&limit=20');

    const [older, newer] = within(docs).getAllByRole('link');
    expect(older).toHaveAccessibleName('Job #11 succeeded, 30s');
    expect(older).toHaveAttribute('data-tone', 'success');
    expect(newer).toHaveAttribute('data-tone', 'failed');
    expect(newer).toHaveAttribute('href', '/jobs/12');
    expect(within(screen.getByTestId('run-strip-2')).getByText('No runs yet')).toBeInTheDocument();

    await userEvent.click(newer);
    expect(screen.getByTestId('path')).toHaveTextContent('/jobs/12');
  });

  it('loads again only the strips of the pairs whose newest jobs changed', async () => {
    const api = fakeApi({ 'GET /api/jobs': () => json([run(1, 1, 'success')]) });
    const pairs = [pair(1, 'docs'), pair(2, 'photos'), pair(3, 'music')];
    const view = render(
      <MemoryRouter>
        <RunStrips pairs={pairs} recentJobs={[run(1, 1, 'success')]} />
      </MemoryRouter>,
    );
    await waitFor(() => expect(api.callsTo('GET', '/api/jobs')).toHaveLength(3));
    // The same lists again, as new arrays: nothing to load.
    view.rerender(
      <MemoryRouter>
        <RunStrips pairs={[...pairs]} recentJobs={[run(1, 1, 'success')]} />
      </MemoryRouter>,
    );
    // A run of photos started.
    view.rerender(
      <MemoryRouter>
        <RunStrips pairs={[...pairs]} recentJobs={[run(2, 2, 'running'), run(1, 1, 'success')]} />
      </MemoryRouter>,
    );
    await waitFor(() => expect(api.callsTo('GET', '/api/jobs')).toHaveLength(5));
    const later = api.callsTo('GET', '/api/jobs').slice(3).map((c) => c.url);
    expect(later.sort()).toEqual(['/api/jobs?sync_pair_id=1&limit=20', '/api/jobs?sync_pair_id=2&limit=20']);
    expect(screen.getByTestId('run-strip-3')).toBeInTheDocument();
  });
});
