import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Job, JobStatus, Machine, SSHKey, SyncPair } from '../api/types';
import { fakeApi, json } from '../test/fakeApi';
import { FakeEventSource } from '../test/fakeEventSource';
import { renderScreen } from '../test/render';
import { DashboardPage, dashboardFigures } from './Dashboard';
import { SettingsPage } from './Settings';
import { SSHKeysPage } from './SSHKeys';
import { SyncPairsPage } from '../features/sync-pairs/SyncPairsPage';

const NOW = new Date('2026-07-08T12:00:00Z');

function machine(id: number, status: string): Machine {
  return { id, name: `m${id}`, host: 'h', port: 22, ssh_user: 'root', ssh_key_id: null, mac_address: null, wol_enabled: false, broadcast_addr: null, wake_timeout_seconds: 180, wake_check_interval_seconds: 5, fingerprint_confirmed: false, status };
}
function job(id: number, status: JobStatus, started: string | null): Job {
  return { id, sync_pair_id: id === 4 ? 99 : 1, trigger_type: 'manual', status, started_at: started, finished_at: null, log_file: null };
}
const pair: SyncPair = { id: 1, name: 'docs', source_machine_id: null, source_path: '/src/', dest_machine_id: 2, dest_path: '/dst/', direction: 'mirror', rsync_flags: '-aP', exclude_patterns: '', enabled: false };

describe('dashboard', () => {
  it('counts online machines and takes the job figures from the server counts', () => {
    const figures = dashboardFigures(
      [machine(1, 'online'), machine(2, 'online (last seen 2026-07-08T10:00:00Z)'), machine(3, 'offline (last seen 2026-07-08T09:00:00Z)'), machine(4, 'unknown')],
      { today: 20, active: 3 },
    );
    expect(figures).toEqual({ totalMachines: 4, online: 2, jobsToday: 20, running: 3 });
  });

  describe('screen', () => {
    beforeEach(() => {
      vi.useFakeTimers({ toFake: ['Date'] });
      vi.setSystemTime(NOW);
    });
    afterEach(() => vi.useRealTimers());

    it('asks for five jobs and names unknown pairs by id', async () => {
      const api = fakeApi({
        'GET /api/machines': () => json([machine(1, 'online')]),
        'GET /api/jobs': () => json([job(3, 'success', '2026-07-08T11:58:00Z'), job(4, 'failed', '2026-07-08T09:00:00Z')]),
        'GET /api/sync-pairs': () => json([pair]),
      });
      renderScreen('/', '/', <DashboardPage />);
      expect(await screen.findByText('Recent Jobs')).toBeInTheDocument();
      expect(api.callsTo('GET', '/api/jobs')[0].url).toBe('/api/jobs?limit=5');
      expect(screen.getByTestId('figure-Total Machines')).toHaveTextContent('1');
      expect(screen.getByRole('link', { name: '#3' })).toHaveAttribute('href', '/jobs/3');
      // The pair's name shows in its strip of runs too.
      const recent = within(screen.getByRole('region', { name: 'Recent Jobs' }));
      expect(recent.getByText('docs')).toBeInTheDocument();
      expect(recent.getByText('Pair 99')).toBeInTheDocument();
      expect(screen.getByText('2m ago')).toBeInTheDocument();
      expect(screen.getByText('3h ago')).toBeInTheDocument();
    });

    it('counts today\'s and active jobs by X-Total-Count and follows the all-jobs stream', async () => {
      let running = 1;
      const api = fakeApi({
        'GET /api/machines': () => json([machine(1, 'online'), machine(2, 'offline')]),
        'GET /api/jobs': (call) => {
          const q = new URL(call.url, 'http://x').searchParams;
          if (q.get('limit') === '5') return json([job(3, 'running', '2026-07-08T11:58:00Z')]);
          const total = q.has('from') ? 20 : q.get('status') === 'running' ? running : 1;
          return json([], 200, { 'X-Total-Count': String(total) });
        },
        'GET /api/sync-pairs': () => json([pair]),
      });
      renderScreen('/', '/', <DashboardPage />);
      await waitFor(() => expect(screen.getByTestId('figure-Jobs Today')).toHaveTextContent('20'));
      expect(screen.getByTestId('figure-Running')).toHaveTextContent('3');
      expect(screen.getByTestId('figure-Online')).toHaveTextContent('1');
      const counts = api.callsTo('GET', '/api/jobs').map((c) => c.url).filter((u) => u.includes('limit=1&') || u.endsWith('limit=1'));
      expect(counts.sort()).toEqual([
        '/api/jobs?limit=1&from=2026-07-08T00%3A00%3A00.000Z',
        '/api/jobs?limit=1&status=queued',
        '/api/jobs?limit=1&status=running',
        '/api/jobs?limit=1&status=waking_up',
      ]);

      const [feed] = FakeEventSource.created.filter((s) => s.url === '/api/jobs/stream');
      expect(feed).toBeDefined();
      feed.emit('open', '');
      running = 4;
      feed.emit('status', { Type: 'status', JobID: 9, Key: 'status', Value: 'running', Line: '', Stream: '' });
      await waitFor(() => expect(screen.getByTestId('figure-Running')).toHaveTextContent('6'));
    });

    it('reloads after the all-jobs stream reconnects', async () => {
      const api = fakeApi({
        'GET /api/machines': () => json([]),
        'GET /api/jobs': () => json([], 200, { 'X-Total-Count': '0' }),
        'GET /api/sync-pairs': () => json([]),
      });
      renderScreen('/', '/', <DashboardPage />);
      expect(await screen.findByText('No jobs yet')).toBeInTheDocument();
      const [feed] = FakeEventSource.created.filter((s) => s.url === '/api/jobs/stream');
      const before = api.callsTo('GET', '/api/machines').length;
      feed.emit('open', '');
      expect(api.callsTo('GET', '/api/machines')).toHaveLength(before);
      feed.emit('open', '');
      await waitFor(() => expect(api.callsTo('GET', '/api/machines')).toHaveLength(before + 1));
    });

    it('shows the empty state when every list fails', async () => {
      fakeApi({});
      renderScreen('/', '/', <DashboardPage />);
      expect(await screen.findByText('No jobs yet')).toBeInTheDocument();
      expect(screen.getByText('Sync pairs will appear here once jobs are executed')).toBeInTheDocument();
    });
  });
});

describe('sync pairs', () => {
  it('shows endpoints and runs a pair with a busy button, staying on the screen', async () => {
    let release: (r: Response) => void = () => {};
    const api = fakeApi({
      'GET /api/sync-pairs': () => json([pair]),
      'GET /api/machines': () => json([machine(2, 'unknown')]),
      'POST /api/sync-pairs/1/run': () => new Promise<Response>((resolve) => (release = resolve)),
    });
    renderScreen('/sync-pairs', '/sync-pairs', <SyncPairsPage />);
    expect(await screen.findByText('Local server:/src/')).toBeInTheDocument();
    expect(screen.getByText('m2:/dst/')).toBeInTheDocument();
    expect(screen.getByText('Disabled')).toBeInTheDocument();
    // The dialog's word for the direction, and which way the data goes.
    expect(screen.getByText('Mirror')).toBeInTheDocument();
    expect(screen.getByTestId('direction-transfer')).toHaveTextContent('Local server → m2, deletes extras');

    const run = screen.getByRole('button', { name: 'Run now docs' });
    const user = userEvent.setup();
    // The pair is disabled: the run waits for a confirmation.
    await user.click(run);
    const confirm = screen.getByRole('dialog', { name: 'Run disabled pair' });
    expect(confirm).toHaveTextContent('This pair is disabled. Run it once anyway?');
    expect(api.callsTo('POST', '/api/sync-pairs/1/run')).toHaveLength(0);
    await user.click(within(confirm).getByRole('button', { name: 'Run once' }));
    expect(run).toBeDisabled();
    release(json({ id: 7, status: 'queued' }, 201));
    expect(await screen.findByRole('link', { name: 'Job #7 started' })).toHaveAttribute('href', '/jobs/7');
    await waitFor(() => expect(run).toBeEnabled());
    expect(screen.getByTestId('path')).toHaveTextContent('/sync-pairs');
    expect(api.callsTo('GET', '/api/sync-pairs')).toHaveLength(2);
  });

  it('checks the dialog and starts new pairs with the defaults', async () => {
    const api = fakeApi({
      'GET /api/sync-pairs': () => json([]),
      'GET /api/machines': () => json([]),
      'POST /api/sync-pairs': () => json({ ...pair, id: 2 }, 201),
    });
    renderScreen('/sync-pairs', '/sync-pairs', <SyncPairsPage />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Add Sync Pair' }));
    const dialog = screen.getByRole('dialog', { name: 'Add Sync Pair' });
    await user.click(within(dialog).getByRole('button', { name: 'Create' }));
    expect(await screen.findByText('Name is required')).toBeInTheDocument();
    await user.type(within(dialog).getByLabelText('Name'), 'p');
    await user.type(within(dialog).getByLabelText('Source Path'), '/a/');
    await user.click(within(dialog).getByRole('button', { name: 'Create' }));
    expect(await screen.findByText('Source and destination paths are required')).toBeInTheDocument();
    await user.type(within(dialog).getByLabelText('Dest Path'), '/b/');
    const transfer = within(dialog).getByTestId('pair-transfer');
    expect(transfer).toHaveTextContent('Copies Local server:/a/ → Local server:/b/');
    await user.selectOptions(within(dialog).getByLabelText('Direction'), 'Pull');
    expect(transfer).toHaveTextContent('Copies Local server:/b/ → Local server:/a/');
    await user.selectOptions(within(dialog).getByLabelText('Direction'), 'Mirror');
    expect(transfer).toHaveTextContent('Copies Local server:/a/ → Local server:/b/ and deletes what is missing there');
    await user.selectOptions(within(dialog).getByLabelText('Direction'), 'Push');
    await user.type(within(dialog).getByLabelText('Exclude Patterns'), '*.tmp{Enter}cache/');
    await user.click(within(dialog).getByRole('button', { name: 'Create' }));
    expect(await screen.findByText('Sync pair created')).toBeInTheDocument();
    expect(JSON.parse(api.callsTo('POST', '/api/sync-pairs')[0].body ?? '')).toEqual({
      name: 'p', source_machine_id: null, source_path: '/a/', dest_machine_id: null, dest_path: '/b/', direction: 'push', rsync_flags: '-aP', exclude_patterns: '*.tmp\ncache/', enabled: true,
    });
  });
});

describe('ssh keys', () => {
  const keys: SSHKey[] = [
    { id: 1, label: 'deploy', public_key: 'ssh-ed25519 AAAA deploy', fingerprint: 'SHA256:abc', in_use: true, has_private_key: true, created_at: '2026-07-08T10:00:00Z' },
    { id: 2, label: 'laptop', public_key: 'ssh-ed25519 BBBB me', fingerprint: 'SHA256:def', in_use: false, has_private_key: false, created_at: '2026-07-08T10:00:00Z' },
  ];

  it('shows badges and offers the private key only when the server holds it', async () => {
    const api = fakeApi({
      'GET /api/ssh-keys': () => json(keys),
      'GET /api/ssh-keys/1/private': () => json({ error: 'failed to read private key' }, 500),
    });
    renderScreen('/ssh-keys', '/ssh-keys', <SSHKeysPage />);
    const deploy = await screen.findByRole('article', { name: 'deploy' });
    const laptop = screen.getByRole('article', { name: 'laptop' });
    expect(within(deploy).getByText('In Use')).toBeInTheDocument();
    expect(within(deploy).queryByText('Imported Only')).not.toBeInTheDocument();
    expect(within(laptop).getByText('Imported Only')).toBeInTheDocument();
    expect(within(laptop).queryByRole('button', { name: 'Private' })).not.toBeInTheDocument();
    await userEvent.setup().click(within(deploy).getByRole('button', { name: 'Private' }));
    expect(await screen.findByText('failed to read private key')).toBeInTheDocument();
    expect(api.callsTo('GET', '/api/ssh-keys/1/private')).toHaveLength(1);
  });

  it('generates and imports with trimmed fields and checks blanks first', async () => {
    const api = fakeApi({
      'GET /api/ssh-keys': () => json([]),
      'POST /api/ssh-keys': () => json(keys[0], 201),
    });
    renderScreen('/ssh-keys', '/ssh-keys', <SSHKeysPage />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Generate New' }));
    let dialog = screen.getByRole('dialog');
    await user.click(within(dialog).getByRole('button', { name: 'Generate' }));
    expect(await screen.findByText('Label is required')).toBeInTheDocument();
    await user.type(within(dialog).getByLabelText('Label'), ' deploy ');
    await user.click(within(dialog).getByRole('button', { name: 'Generate' }));
    expect(await screen.findByText('SSH key pair generated')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Import Public Key' }));
    dialog = screen.getByRole('dialog', { name: 'Import Public Key' });
    await user.type(within(dialog).getByLabelText('Label'), 'laptop');
    await user.click(within(dialog).getByRole('button', { name: 'Import' }));
    expect(await screen.findByText('Public key is required')).toBeInTheDocument();
    await user.type(within(dialog).getByLabelText('Public Key'), '  ssh-ed25519 BBBB me  ');
    await user.click(within(dialog).getByRole('button', { name: 'Import' }));
    expect(await screen.findByText('SSH key imported')).toBeInTheDocument();

    expect(api.callsTo('POST', '/api/ssh-keys').map((c) => JSON.parse(c.body ?? ''))).toEqual([
      { label: 'deploy', generate: true },
      { label: 'laptop', generate: false, public_key: 'ssh-ed25519 BBBB me' },
    ]);
  });
});

describe('settings', () => {
  const cases: [string, () => Response, string][] = [
    ['the key', () => new Response('ssh-ed25519 AAAA tidewell', { headers: { 'Content-Type': 'text/plain' } }), 'ssh-ed25519 AAAA tidewell'],
    ['a notice for an empty answer', () => new Response('', { status: 200 }), 'No public key available'],
    ['a notice for a failure', () => json({ error: 'unauthorized' }, 401), 'No public key available'],
  ];
  it.each(cases)('shows %s', async (_name, answer, text) => {
    fakeApi({ 'GET /api/settings/pubkey': answer });
    renderScreen('/settings', '/settings', <SettingsPage />);
    expect(screen.getByTestId('server-pubkey')).toHaveTextContent('Loading...');
    await waitFor(() => expect(screen.getByTestId('server-pubkey')).toHaveTextContent(text));
    expect(screen.getByText('Quick Reference')).toBeInTheDocument();
  });
});
