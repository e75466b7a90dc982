import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import type { Job, JobStatus } from '../../api/types';
import { JobHistoryPage } from '../../pages/JobHistory';
import { fakeApi, json } from '../../test/fakeApi';
import { renderScreen } from '../../test/render';
import { durationTrend } from './durationTrend';

function job(id: number, status: JobStatus, seconds: number | null, pairId = 1): Job {
  const started = '2027-01-04T03:00:00Z';
  return {
    id,
    sync_pair_id: pairId,
    trigger_type: 'scheduled',
    status,
    started_at: started,
    finished_at: seconds === null ? null : new Date(Date.parse(started) + seconds * 1000).toISOString(),
    log_file: null,
  };
}

describe('duration trend', () => {
  it('takes the finished runs oldest first with their share of the longest and the median', () => {
    const trend = durationTrend([job(5, 'running', null), job(4, 'success', 60), job(3, 'failed', 15), job(2, 'success', 30), job(1, 'success', 120)]);
    expect(trend.points.map((p) => [p.id, p.share])).toEqual([
      [1, 1],
      [2, 0.25],
      [3, 0.125],
      [4, 0.5],
    ]);
    expect(trend.medianMs).toBe(30_000);
    expect(trend.longestMs).toBe(120_000);
    expect(durationTrend([])).toEqual({ points: [] });
  });

  it('shows above Job History once a pair is chosen', async () => {
    const api = fakeApi({
      'GET /api/sync-pairs': () => json([{ id: 1, name: 'docs', source_machine_id: null, source_path: '/a', dest_machine_id: null, dest_path: '/b', direction: 'push', rsync_flags: '-aP', exclude_patterns: '', enabled: true }]),
      'GET /api/jobs': (call) =>
        json(call.url.includes('sync_pair_id=1') ? [job(3, 'success', 90), job(2, 'failed', 5), job(1, 'success', 30)] : [job(9, 'success', 10, 2)], 200, { 'X-Total-Count': '3' }),
    });
    renderScreen('/jobs', '/jobs', <JobHistoryPage />);
    await screen.findByText('3 jobs found');
    expect(screen.queryByRole('region', { name: /Duration of/ })).not.toBeInTheDocument();

    await userEvent.selectOptions(screen.getByLabelText('Sync pair'), '1');
    const trend = await screen.findByRole('region', { name: 'Duration of docs' });
    await waitFor(() => expect(within(trend).getAllByRole('link')).toHaveLength(3));
    expect(api.callsTo('GET', '/api/jobs').at(-1)?.url).toContain('sync_pair_id=1');
    expect(within(trend).getByTestId('trend-summary')).toHaveTextContent('Median 30s, longest 1m 30s over 3 runs');
    const bars = within(trend).getAllByRole('link');
    expect(bars.map((b) => b.getAttribute('href'))).toEqual(['/jobs/1', '/jobs/2', '/jobs/3']);
    expect(bars[2]).toHaveAccessibleName('Job #3: 1m 30s');
  });
});
