import { act, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { Job, JobLog } from '../../api/types';
import { JobDetailPage } from '../job-detail/JobDetailPage';
import { fakeApi, json } from '../../test/fakeApi';
import { fakeEventSources, logEvent } from '../../test/fakeEventSource';
import { renderScreen } from '../../test/render';
import { formatBytes } from './TransferCard';

const job = (status: Job['status']): Job => ({
  id: 7,
  sync_pair_id: 2,
  trigger_type: 'scheduled',
  status,
  started_at: '2027-01-04T03:00:00Z',
  finished_at: status === 'running' ? null : '2027-01-04T03:00:09Z',
  log_file: '/data/logs/7.log',
});

const line = (id: number, content: string, stream = 'stdout'): JobLog => ({ id, job_id: 7, stream, content, timestamp: '2027-01-04T03:00:05Z' });

function open(status: Job['status'], lines: JobLog[]) {
  fakeApi({
    'GET /api/jobs/7': () => json(job(status)),
    'GET /api/sync-pairs': () => json([]),
    'GET /api/jobs/7/log': () => json(lines),
  });
  const streams = fakeEventSources();
  renderScreen('/jobs/:id', '/jobs/7', <JobDetailPage eventSourceFactory={streams.factory} />);
  return streams;
}

const shown = (label: string) => screen.getByTestId(`transfer-${label}`).textContent;

describe('Transfer card', () => {
  it('shows the figures of the stored --stats block and summary', async () => {
    open('success', [
      line(1, 'Number of files: 9 (reg: 6, dir: 2, link: 1)'),
      line(2, 'Number of deleted files: 2'),
      line(3, 'Number of regular files transferred: 6'),
      line(4, 'Total bytes sent: 15,488'),
      // Standard error is not rsync's figures.
      line(5, 'Total bytes sent: 99', 'stderr'),
      line(6, 'sent 15,488 bytes  received 148 bytes  31,272.00 bytes/sec'),
      line(7, 'total size is 15,004  speedup is 0.96'),
    ]);
    await screen.findByRole('heading', { name: 'Transfer' });
    expect(shown('Files')).toBe('6 of 9');
    expect(shown('Sent')).toBe('15.1 KiB');
    expect(shown('Speed-up')).toBe('0.96');
    expect(shown('Deleted')).toBe('2');
    expect(screen.queryByText(/dry run/)).not.toBeInTheDocument();
  });

  it('follows the live progress records of a running job, a record split across two entries included', async () => {
    const streams = open('running', [line(1, 'sending incremental file list')]);
    await screen.findByRole('heading', { name: '#7' });
    expect(screen.queryByRole('heading', { name: 'Transfer' })).not.toBeInTheDocument();
    await waitFor(() => expect(streams.opened).toHaveLength(1));
    act(() => {
      streams.opened[0].emit('log', logEvent(7, '\r     1,024 100%    1.00MB/s    0:00:00 (xfr#1, to-c'));
      streams.opened[0].emit('log', logEvent(7, 'hk=4/6)\nb.txt'));
    });
    await screen.findByRole('heading', { name: 'Transfer' });
    expect(shown('Files')).toBe('1 of 6');
    expect(shown('Sent')).toBe('1.0 KiB');
    expect(shown('Speed-up')).toBe('-');
    expect(shown('Deleted')).toBe('-');
  });

  it('says when the figures come from a dry run', async () => {
    open('success', [line(1, 'sent 235 bytes  received 68 bytes  606.00 bytes/sec'), line(2, 'total size is 15004  speedup is 49.52 (DRY RUN)')]);
    await screen.findByRole('heading', { name: 'Transfer' });
    expect(screen.getByText('dry run: nothing was changed')).toBeInTheDocument();
    expect(shown('Speed-up')).toBe('49.52');
    expect(shown('Sent')).toBe('235 B');
  });

  it('formats byte counts', () => {
    expect([0, 1023, 1536, 20 * 2 ** 30].map(formatBytes)).toEqual(['0 B', '1023 B', '1.5 KiB', '20.0 GiB']);
  });
});
