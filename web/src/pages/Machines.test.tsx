import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import type { Machine } from '../api/types';
import { fakeApi, json } from '../test/fakeApi';
import { renderScreen } from '../test/render';
import { MachinesPage } from './Machines';

const base: Machine = {
  id: 1,
  name: 'nas',
  host: '10.0.0.5',
  port: 22,
  ssh_user: 'root',
  ssh_key_id: null,
  mac_address: null,
  wol_enabled: false,
  broadcast_addr: null,
  wake_timeout_seconds: 180,
  wake_check_interval_seconds: 5,
  fingerprint_confirmed: false,
  status: 'unknown',
};
const waker: Machine = { ...base, id: 2, name: 'tower', wol_enabled: true, mac_address: 'AA:BB:CC:DD:EE:FF', broadcast_addr: '127.0.0.1', wake_timeout_seconds: 240, ssh_key_id: 9, status: 'online (last seen 2026-07-08T10:00:00Z)' };

function setup(wol: () => Response = () => json({ ok: true, sent: 3 })) {
  return fakeApi({
    'GET /api/machines': () => json([base, waker]),
    'GET /api/ssh-keys': () => json([{ id: 4, label: 'deploy', public_key: 'ssh-ed25519 AAAA', fingerprint: 'SHA256:x', in_use: true, has_private_key: true, created_at: '' }]),
    'POST /api/machines': () => json({ ...base, id: 3 }, 201),
    'POST /api/machines/2/test-wol': wol,
  });
}

function rowOf(name: string): HTMLElement {
  return screen.getByRole('cell', { name }).closest('tr') as HTMLElement;
}

describe('machines', () => {
  it('lists machines with key, Wake-on-LAN and status columns', async () => {
    setup();
    renderScreen('/machines', '/machines', <MachinesPage />);
    await screen.findByRole('cell', { name: 'nas' });
    const nas = rowOf('nas');
    expect(within(nas).getByText('10.0.0.5:22')).toBeInTheDocument();
    expect(within(nas).getByText('Server Key')).toBeInTheDocument();
    expect(within(nas).getByText('No')).toBeInTheDocument();
    expect(within(nas).getByText('-')).toBeInTheDocument();
    expect(within(nas).queryByRole('button', { name: /Test Wake-on-LAN/ })).not.toBeInTheDocument();

    const tower = rowOf('tower');
    expect(within(tower).getByText('Key #9')).toBeInTheDocument();
    expect(within(tower).getByText('Yes')).toBeInTheDocument();
    expect(within(tower).getByText('240s')).toBeInTheDocument();
    expect(within(tower).getByText(/^online/)).toHaveAttribute('data-tone', 'green');
    // The time is relative, with the full local time on hover.
    const seen = within(tower).getByText(/ago$|^\d/, { selector: 'time' });
    expect(seen).toHaveAttribute('dateTime', '2026-07-08T10:00:00.000Z');
    expect(seen).toHaveAttribute('title', new Date('2026-07-08T10:00:00Z').toLocaleString());
  });

  it('checks the form before sending and sends the documented body', async () => {
    const api = setup();
    renderScreen('/machines', '/machines', <MachinesPage />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Add Machine' }));
    const dialog = screen.getByRole('dialog', { name: 'Add Machine' });
    expect(within(dialog).getByLabelText('SSH Port')).toHaveValue(22);
    expect(within(dialog).getByLabelText('SSH User')).toHaveValue('root');
    expect(within(dialog).getByRole('option', { name: 'deploy (in use)' })).toBeInTheDocument();

    await user.click(within(dialog).getByRole('button', { name: 'Create' }));
    expect(await screen.findByText('Name and host are required')).toBeInTheDocument();

    await user.type(within(dialog).getByLabelText('Name'), 'backup');
    await user.type(within(dialog).getByLabelText('Host / IP'), '127.0.0.1');
    await user.type(within(dialog).getByLabelText('MAC Address'), '0011.2233.4455');
    await user.click(within(dialog).getByRole('button', { name: 'Create' }));
    expect(await screen.findByText('Invalid MAC address format (AA:BB:CC:DD:EE:FF)')).toBeInTheDocument();
    expect(api.callsTo('POST', '/api/machines')).toHaveLength(0);

    await user.clear(within(dialog).getByLabelText('MAC Address'));
    await user.type(within(dialog).getByLabelText('MAC Address'), '00:11:22:33:44:55');
    expect(within(dialog).queryByLabelText('Broadcast Address')).not.toBeInTheDocument();
    await user.click(within(dialog).getByRole('switch', { name: 'Enable Wake-on-LAN' }));
    await user.type(within(dialog).getByLabelText('Broadcast Address'), '127.0.0.1');
    await user.selectOptions(within(dialog).getByLabelText('SSH Key'), 'deploy (in use)');
    await user.click(within(dialog).getByRole('button', { name: 'Create' }));

    expect(await screen.findByText('Machine created')).toBeInTheDocument();
    expect(JSON.parse(api.callsTo('POST', '/api/machines')[0].body ?? '')).toEqual({
      name: 'backup',
      host: '127.0.0.1',
      port: 22,
      ssh_user: 'root',
      ssh_key_id: 4,
      mac_address: '00:11:22:33:44:55',
      wol_enabled: true,
      broadcast_addr: '127.0.0.1',
      wake_timeout_seconds: 180,
      wake_check_interval_seconds: 5,
    });
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(api.callsTo('GET', '/api/machines')).toHaveLength(2);
  });

  const wakes: [string, () => Response, string][] = [
    ['success', () => json({ ok: true, sent: 3 }), 'Magic packet sent (AA:BB:CC:DD:EE:FF)'],
    ['failure', () => json({ error: 'invalid MAC address' }, 400), 'Wake failed: invalid MAC address'],
  ];
  it.each(wakes)('reports a Wake-on-LAN test %s', async (_name, answer, message) => {
    setup(answer);
    renderScreen('/machines', '/machines', <MachinesPage />);
    await userEvent.setup().click(await screen.findByRole('button', { name: 'Test Wake-on-LAN for tower' }));
    expect(await screen.findByText(message)).toBeInTheDocument();
  });
});
