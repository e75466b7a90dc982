import { useState } from 'react';
import { Pencil, Plus, Trash2, Zap } from 'lucide-react';
import { errorText } from '../api/client';
import { api } from '../api/endpoints';
import type { Machine, SSHKey } from '../api/types';
import { Badge, MachineStatusBadge } from '../components/Badges';
import { DataTable, EmptyState, IconButton, RowActions } from '../components/DataTable';
import { DeletionConfirm } from '../components/DeletionConfirm';
import { Field } from '../components/Field';
import { FormDialog } from '../components/FormDialog';
import { PageHeader } from '../components/Layout';
import { Spinner } from '../components/Spinner';
import { Switch } from '../components/Switch';
import { useToast } from '../components/Toasts';
import { checkMachineForm, machineBody, machineToForm, NEW_MACHINE, type MachineForm } from '../lib/forms';
import { keyLabel } from '../lib/labels';
import { listOrEmpty, useLoad } from '../lib/useAsync';
import { useDeletion } from '../lib/useDeletion';
import { useDialogState } from '../lib/useDialogState';
import { useFormSubmit } from '../lib/useFormSubmit';

interface MachineDialogProps {
  machine: Machine | undefined;
  keys: SSHKey[];
  onClose(): void;
  onSaved(): void;
}

function MachineDialog({ machine, keys, onClose, onSaved }: MachineDialogProps) {
  const [form, setForm] = useState<MachineForm>(machine ? machineToForm(machine) : NEW_MACHINE);
  const set = <K extends keyof MachineForm>(key: K, value: MachineForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const { busy, submit } = useFormSubmit(
    () => checkMachineForm(form),
    async () => {
      if (machine) {
        await api.machines.update(machine.id, machineBody(form));
        return 'Machine updated';
      }
      await api.machines.create(machineBody(form));
      return 'Machine created';
    },
    onSaved,
  );

  return (
    <FormDialog
      title={machine ? 'Edit Machine' : 'Add Machine'}
      formId="machine-form"
      submitLabel={machine ? 'Save' : 'Create'}
      busy={busy}
      formClassName="grid grid-cols-1 gap-4 sm:grid-cols-2"
      onClose={onClose}
      onSubmit={submit}
    >
      <Field id="machine-name" label="Name" wide>
        <input id="machine-name" className="input" value={form.name} onChange={(e) => set('name', e.target.value)} placeholder="nas" />
      </Field>
      <Field id="machine-host" label="Host / IP">
        <input id="machine-host" className="input" value={form.host} onChange={(e) => set('host', e.target.value)} placeholder="192.168.1.10" />
      </Field>
      <Field id="machine-port" label="SSH Port">
        <input id="machine-port" className="input" type="number" inputMode="numeric" min={1} max={65535} value={form.port} onChange={(e) => set('port', e.target.value)} />
      </Field>
      <Field id="machine-user" label="SSH User">
        <input id="machine-user" className="input" value={form.sshUser} onChange={(e) => set('sshUser', e.target.value)} placeholder="root" />
      </Field>
      <Field id="machine-key" label="SSH Key">
        <select id="machine-key" className="input" value={form.sshKeyId} onChange={(e) => set('sshKeyId', e.target.value)}>
          <option value="">Server Key (default)</option>
          {keys.map((k) => (
            <option key={k.id} value={String(k.id)}>
              {k.label}
              {k.in_use ? ' (in use)' : ''}
            </option>
          ))}
        </select>
      </Field>
      <Field id="machine-mac" label="MAC Address" note="Required for Wake-on-LAN" wide>
        <input
          id="machine-mac"
          className="input font-mono"
          value={form.macAddress}
          onChange={(e) => set('macAddress', e.target.value)}
          placeholder="AA:BB:CC:DD:EE:FF"
          aria-describedby="machine-mac-note"
        />
      </Field>
      <div className="sm:col-span-2">
        <Switch id="machine-wol" label="Enable Wake-on-LAN" checked={form.wolEnabled} onChange={(v) => set('wolEnabled', v)} />
      </div>
      {form.wolEnabled && (
        <>
          <Field id="machine-broadcast" label="Broadcast Address" wide>
            <input
              id="machine-broadcast"
              className="input"
              value={form.broadcastAddr}
              onChange={(e) => set('broadcastAddr', e.target.value)}
              placeholder="255.255.255.255"
            />
          </Field>
          <Field id="machine-timeout" label="Wake timeout (s)">
            <input id="machine-timeout" className="input" type="number" inputMode="numeric" min={10} max={600} value={form.wakeTimeout} onChange={(e) => set('wakeTimeout', e.target.value)} />
          </Field>
          <Field id="machine-interval" label="Check interval (s)">
            <input id="machine-interval" className="input" type="number" inputMode="numeric" min={1} max={60} value={form.wakeInterval} onChange={(e) => set('wakeInterval', e.target.value)} />
          </Field>
        </>
      )}
    </FormDialog>
  );
}

export function MachinesPage() {
  const toast = useToast();
  const [loading, setLoading] = useState(true);
  const [machines, setMachines] = useState<Machine[]>([]);
  const [keys, setKeys] = useState<SSHKey[]>([]);
  const [waking, setWaking] = useState<number | undefined>();

  const load = useLoad(async (signal) => {
    const [m, k] = await Promise.all([listOrEmpty(api.machines.list({ signal })), listOrEmpty(api.sshKeys.list({ signal }))]);
    if (signal.aborted) return;
    setMachines(m);
    setKeys(k);
    setLoading(false);
  }, []);

  const testWol = async (machine: Machine) => {
    setWaking(machine.id);
    try {
      await api.machines.testWakeOnLan(machine.id);
      toast.success(`Magic packet sent (${machine.mac_address ?? ''})`);
    } catch (err) {
      toast.error(`Wake failed: ${errorText(err)}`);
    } finally {
      setWaking(undefined);
    }
  };

  const editor = useDialogState<Machine | undefined>(load);
  const deletion = useDeletion((m: Machine) => api.machines.remove(m.id), 'Machine deleted', load);

  return (
    <div>
      <PageHeader
        title="Machines"
        subtitle="Hosts the server reaches over SSH"
        actions={
          <button type="button" className="btn-primary" onClick={() => editor.open(undefined)}>
            <Plus className="h-4 w-4" aria-hidden />
            Add Machine
          </button>
        }
      />
      {loading ? (
        <Spinner />
      ) : machines.length === 0 ? (
        <EmptyState title="No machines yet" hint="Add a machine to use it as a sync source or destination" />
      ) : (
        <DataTable headings={['Name', 'Host', 'SSH Key', 'WoL', 'WoL Timeout', 'Status']} actions>
          {machines.map((m) => (
            <tr key={m.id} className="hover:bg-surface-raised/50">
              <td className="table-cell font-medium">{m.name}</td>
              <td className="table-cell font-mono text-muted">
                {m.host}:{m.port}
              </td>
              <td className="table-cell">{keyLabel(keys, m.ssh_key_id)}</td>
              <td className="table-cell">{m.wol_enabled ? <Badge tone="accent">Yes</Badge> : <span className="text-subtle">No</span>}</td>
              <td className="table-cell">{m.wol_enabled ? `${m.wake_timeout_seconds}s` : '-'}</td>
              <td className="table-cell">
                <MachineStatusBadge status={m.status} />
              </td>
                <RowActions>
                  <IconButton icon={Pencil} label={`Edit ${m.name}`} title="Edit" onClick={() => editor.open(m)} />
                  {m.wol_enabled && (
                    <IconButton icon={Zap} label={`Test Wake-on-LAN for ${m.name}`} title="Test Wake-on-LAN" disabled={waking === m.id} onClick={() => testWol(m)} />
                  )}
                  <IconButton icon={Trash2} label={`Delete ${m.name}`} title="Delete" danger onClick={() => deletion.ask(m)} />
                </RowActions>
            </tr>
          ))}
        </DataTable>
      )}
      {editor.state && <MachineDialog machine={editor.state.value} keys={keys} onClose={editor.close} onSaved={editor.saved} />}
      <DeletionConfirm deletion={deletion} title="Delete Machine" message="Are you sure you want to delete this machine? This action cannot be undone." />
    </div>
  );
}
