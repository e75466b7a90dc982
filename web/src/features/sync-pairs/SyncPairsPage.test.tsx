import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import type { SyncPair } from '../../api/types';
import { fakeApi, json } from '../../test/fakeApi';
import { renderScreen } from '../../test/render';
import { SyncPairsPage } from './SyncPairsPage';

const stored: SyncPair = { id: 4, name: 'p', source_machine_id: null, source_path: '/a/', dest_machine_id: null, dest_path: '/b/', direction: 'push', rsync_flags: '-aP', exclude_patterns: '', enabled: true };

async function createWithSwitchOff() {
  renderScreen('/sync-pairs', '/sync-pairs', <SyncPairsPage />);
  const user = userEvent.setup();
  await user.click(await screen.findByRole('button', { name: 'Add Sync Pair' }));
  const dialog = screen.getByRole('dialog', { name: 'Add Sync Pair' });
  await user.type(within(dialog).getByLabelText('Name'), 'p');
  await user.type(within(dialog).getByLabelText('Source Path'), '/a/');
  await user.type(within(dialog).getByLabelText('Dest Path'), '/b/');
  await user.click(within(dialog).getByRole('switch', { name: 'Enable this sync pair' }));
  await user.click(within(dialog).getByRole('button', { name: 'Create' }));
  return { user, dialog };
}

describe('sync pairs created with the switch off', () => {
  it('are disabled by an update right after the create, with one toast', async () => {
    const api = fakeApi({
      'GET /api/sync-pairs': () => json([]),
      'GET /api/machines': () => json([]),
      'POST /api/sync-pairs': () => json(stored, 201),
      'PUT /api/sync-pairs/4': () => json({ ...stored, enabled: false }),
    });
    await createWithSwitchOff();
    expect(await screen.findByText('Sync pair created')).toBeInTheDocument();
    const [create] = api.callsTo('POST', '/api/sync-pairs');
    const [update] = api.callsTo('PUT', '/api/sync-pairs/4');
    expect(JSON.parse(create.body ?? '')).toMatchObject({ name: 'p', enabled: false });
    expect(JSON.parse(update.body ?? '')).toEqual(JSON.parse(create.body ?? ''));
    expect(api.calls.indexOf(update)).toBeGreaterThan(api.calls.indexOf(create));
    expect(document.querySelectorAll('[data-kind]')).toHaveLength(1);
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
  });

  it('repeat only the update when it failed, never the create', async () => {
    let updates = 0;
    const api = fakeApi({
      'GET /api/sync-pairs': () => json([]),
      'GET /api/machines': () => json([]),
      'POST /api/sync-pairs': () => json(stored, 201),
      'PUT /api/sync-pairs/4': () => (++updates === 1 ? json({ error: 'database is locked' }, 500) : json({ ...stored, enabled: false })),
    });
    const { user, dialog } = await createWithSwitchOff();
    expect(await screen.findByText('database is locked')).toBeInTheDocument();
    await user.click(within(dialog).getByRole('button', { name: 'Create' }));
    expect(await screen.findByText('Sync pair created')).toBeInTheDocument();
    expect(api.callsTo('POST', '/api/sync-pairs')).toHaveLength(1);
    expect(api.callsTo('PUT', '/api/sync-pairs/4')).toHaveLength(2);
  });

  it('run at once when enabled, without asking', async () => {
    const api = fakeApi({
      'GET /api/sync-pairs': () => json([stored]),
      'GET /api/machines': () => json([]),
      'POST /api/sync-pairs/4/run': () => json({ id: 12, status: 'queued' }, 201),
    });
    renderScreen('/sync-pairs', '/sync-pairs', <SyncPairsPage />);
    await userEvent.setup().click(await screen.findByRole('button', { name: 'Run now p' }));
    expect(await screen.findByRole('link', { name: 'Job #12 started' })).toHaveAttribute('href', '/jobs/12');
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(api.callsTo('POST', '/api/sync-pairs/4/run')).toHaveLength(1);
  });
});
