import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import type { Job, JobLog } from '../api/types';
import { fakeApi, json } from '../test/fakeApi';
import { fakeEventSources, logEvent, statusEvent } from '../test/fakeEventSource';
import { renderScreen } from '../test/render';
import { JobDetailPage } from './JobDetail';

const runningJob: Job = {
  id: 5,
  sync_pair_id: 2,
  trigger_type: 'manual',
  status: 'running',
  started_at: '2026-07-08T21:42:00Z',
  finished_at: null,
  log_file: '/data/logs/5.log',
};

const storedLines: JobLog[] = [
  { id: 1, job_id: 5, stream: 'stdout', content: 'sending incremental file list', timestamp: '2026-07-08T21:42:28Z' },
  { id: 2, job_id: 5, stream: 'stderr', content: 'warning: skipping', timestamp: '2026-07-08T21:42:29Z' },
];

function setup(job: Job | (() => Response) = runningJob) {
  const jobAnswers: Job[] = [];
  const api = fakeApi({
    'GET /api/jobs/5': typeof job === 'function' ? job : () => json(jobAnswers.shift() ?? job),
    'GET /api/sync-pairs': () => json([{ id: 2, name: 'photos', source_machine_id: null, source_path: '/a', dest_machine_id: null, dest_path: '/b', direction: 'push', rsync_flags: '-aP', exclude_patterns: '', enabled: true }]),
    'GET /api/jobs/5/log': () => json(storedLines, 200, { 'X-Total-Count': '2' }),
    'POST /api/jobs/5/cancel': () => json({ status: 'cancelled' }),
  });
  const streams = fakeEventSources();
  const view = renderScreen('/jobs/:id', '/jobs/5', <JobDetailPage eventSourceFactory={streams.factory} />);
  return { api, streams, view, jobAnswers };
}

describe('job screen', () => {
  it('loads the job, its pair and the first 1000 stored lines, and opens the job stream once the job is known to run', async () => {
    const { api, streams } = setup();
    await waitFor(() => expect(streams.opened).toHaveLength(1));
    expect(streams.opened[0].url).toBe('/api/jobs/5/log/stream?job_id=5');
    expect(await screen.findByRole('heading', { name: '#5' })).toBeInTheDocument();
    expect(api.callsTo('GET', '/api/jobs/5/log')[0].url).toBe('/api/jobs/5/log?offset=0&limit=1000');
    expect(screen.getByText('photos')).toBeInTheDocument();
    expect(screen.getByText('Running')).toBeInTheDocument();
    expect(screen.getByTestId('line-count')).toHaveTextContent('2 lines');
    const output = screen.getByTestId('output');
    // Stored lines show their local clock time (the suite runs in UTC).
    expect(within(output).getByText('21:42:28')).toBeInTheDocument();
    expect(within(output).getByText('warning: skipping').parentElement).toHaveAttribute('data-stream', 'stderr');
  });

  it('appends live lines and follows status changes from the named events', async () => {
    const { streams, jobAnswers } = setup();
    await screen.findByRole('heading', { name: '#5' });
    const source = streams.opened[0];

    act(() => {
      source.emit('log', logEvent(5, 'photo-001.jpg'));
      source.emit('log', logEvent(5, 'rsync: some files vanished', 'stderr'));
    });
    const output = screen.getByTestId('output');
    await waitFor(() => expect(output.querySelectorAll('[data-kind="live"]')).toHaveLength(2));
    const live = output.querySelectorAll('[data-kind="live"]');
    expect(live[0]).toHaveTextContent('LIVEphoto-001.jpg');
    expect(live[1]).toHaveAttribute('data-stream', 'stderr');
    expect(screen.getByTestId('line-count')).toHaveTextContent('4 lines');

    // The stored record read after the final event carries the code.
    jobAnswers.push({ ...runningJob, status: 'failed', finished_at: '2026-07-08T21:43:00Z', error_code: 'exit_code', error_message: 'rsync exited badly' });
    act(() => source.emit('status', statusEvent(5, 'failed', 'rsync exited badly')));
    expect(screen.getByText('Failed')).toBeInTheDocument();
    expect(screen.getByText('rsync exited badly')).toBeInTheDocument();
    expect(await screen.findByText('rsync exited with errors')).toBeInTheDocument();
    expect(screen.getByText('[exit_code]')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Cancel Job' })).not.toBeInTheDocument();
    expect(source.closed).toBe(true);
  });

  it('shows each line of an entry with its gutter, and only the last state of progress', async () => {
    const { streams } = setup();
    await screen.findByRole('heading', { name: '#5' });
    act(() => {
      streams.opened[0].emit('log', logEvent(5, 'first\nsecond\n'));
      streams.opened[0].emit('log', logEvent(5, '\r  1,024  10%\r  8,192  80%\r 10,240 100%'));
    });
    const output = screen.getByTestId('output');
    await waitFor(() => expect(output.querySelectorAll('[data-kind="live"]')).toHaveLength(3));
    expect([...output.querySelectorAll('[data-kind="live"]')].map((row) => row.textContent)).toEqual(['LIVEfirst', 'LIVEsecond', 'LIVE 10,240 100%']);
    // Entries are counted, not the lines they are shown as.
    expect(screen.getByTestId('line-count')).toHaveTextContent('4 lines');
  });

  it('keeps the last 5000 lines on screen and counts the earlier ones', async () => {
    const { streams } = setup();
    await screen.findByRole('heading', { name: '#5' });
    act(() => {
      for (let i = 1; i <= 5100; i++) streams.opened[0].emit('log', logEvent(5, `file ${i}`));
    });
    const output = screen.getByTestId('output');
    await waitFor(() => expect(output).toHaveTextContent('file 5100'));
    expect(output.querySelectorAll('[data-kind="live"], [data-kind="stored"]')).toHaveLength(5000);
    // 2 stored and 5100 live lines, of which the first 102 are no longer shown.
    expect(output.querySelector('[data-kind="earlier"]')).toHaveTextContent('… 102 earlier lines (download the full log)');
    expect(output.querySelector('[data-kind="live"]')).toHaveTextContent('LIVEfile 101');
    expect(screen.getByTestId('line-count')).toHaveTextContent('5102 lines');
  });

  it('opens no stream for a job that has already ended', async () => {
    const { streams } = setup({ ...runningJob, status: 'success', finished_at: '2026-07-08T21:43:00Z' });
    await screen.findByRole('heading', { name: '#5' });
    expect(screen.getByText('Success')).toBeInTheDocument();
    expect(streams.opened).toHaveLength(0);
  });

  it('closes the stream when the job turns out to have ended while it connected', async () => {
    const { streams, jobAnswers } = setup();
    await screen.findByRole('heading', { name: '#5' });
    jobAnswers.push({ ...runningJob, status: 'success', finished_at: '2026-07-08T21:43:00Z' });
    act(() => streams.opened[0].emit('open', ''));
    expect(await screen.findByText('Success')).toBeInTheDocument();
    expect(streams.opened[0].closed).toBe(true);
  });

  it('closes the stream when the user leaves the screen', async () => {
    const { streams, view } = setup();
    await screen.findByRole('heading', { name: '#5' });
    view.unmount();
    expect(streams.opened).toHaveLength(1);
    expect(streams.opened.every((s) => s.closed)).toBe(true);
  });

  const cancels: [string, string, string | undefined][] = [
    ['with the trimmed reason', '  disk full  ', '{"reason":"disk full"}'],
    ['without a body when the reason is blank', '   ', undefined],
  ];
  it.each(cancels)('cancels %s', async (_name, reason, body) => {
    const { api } = setup();
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Cancel Job' }));
    const dialog = screen.getByRole('dialog', { name: 'Cancel Job' });
    await user.type(within(dialog).getByLabelText('Reason (optional)'), reason);
    await user.click(within(dialog).getByRole('button', { name: 'Cancel Job' }));
    expect(await screen.findByText('Job cancelled')).toBeInTheDocument();
    expect(api.callsTo('POST', '/api/jobs/5/cancel')[0].body).toBe(body);
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
  });

  it('explains a failed job and builds the error report', async () => {
    setup({ ...runningJob, status: 'failed', finished_at: '2026-07-08T21:43:00Z', error_code: 'wol_timeout', error_message: 'timeout waiting for machine to respond' });
    const banner = await screen.findByRole('alert');
    expect(within(banner).getByText("Machine didn't wake up")).toBeInTheDocument();
    expect(within(banner).getByText('[wol_timeout]')).toBeInTheDocument();
    expect(within(banner).getByText('timeout waiting for machine to respond')).toBeInTheDocument();

    await userEvent.setup().click(within(banner).getByRole('button', { name: 'View error' }));
    const dialog = screen.getByRole('dialog', { name: 'Job Failed' });
    expect(within(dialog).getByText('Stderr / Error Log').nextElementSibling).toHaveTextContent('warning: skipping');
    for (const name of ['Close', 'Full Log', 'Copy All']) expect(within(dialog).getByRole('button', { name })).toBeInTheDocument();
  });

  it('explains a run that the deletion guard refused', async () => {
    const message = 'refusing to mirror: it would delete 20 of 20 entries (100 %) in nas:/backup/docs, and the source holds no files';
    setup({ ...runningJob, status: 'failed', finished_at: '2026-07-08T21:43:00Z', error_code: 'deletion_refused', error_message: message });
    const banner = await screen.findByRole('alert');
    expect(within(banner).getByText('Sync refused: it would delete too much')).toBeInTheDocument();
    expect(within(banner).getByText('[deletion_refused]')).toBeInTheDocument();
    expect(within(banner).getByText(message)).toBeInTheDocument();
    expect(within(banner).getByText(/tidewellctl pair allow-deletes PAIR/)).toBeInTheDocument();
  });

  it('shows the banner for a cancelled job only when it has a message', async () => {
    setup({ ...runningJob, status: 'cancelled', finished_at: '2026-07-08T21:43:00Z' });
    await screen.findByRole('heading', { name: '#5' });
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(screen.getByText('Cancelled')).toBeInTheDocument();
  });

  it('says "Job not found" when the job cannot be loaded', async () => {
    setup(() => json({ error: 'job not found' }, 404));
    expect(await screen.findByText('Job not found')).toBeInTheDocument();
    expect(screen.getByRole('link', { name: /Back to jobs/ })).toHaveAttribute('href', '/jobs');
  });
});
