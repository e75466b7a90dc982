import { useState } from 'react';
import { ArrowLeft, ArrowLeftRight, ArrowRight, Loader2, Pencil, Play, Plus, Trash2, type LucideIcon } from 'lucide-react';
import { errorText } from '../api/client';
import { api } from '../api/endpoints';
import type { Direction, Machine, SyncPair } from '../api/types';
import { Badge } from '../components/Badges';
import { DataTable, EmptyState, IconButton, RowActions } from '../components/DataTable';
import { DeletionConfirm } from '../components/DeletionConfirm';
import { Field } from '../components/Field';
import { PathText } from '../components/PathText';
import { FormDialog } from '../components/FormDialog';
import { PageHeader } from '../components/Layout';
import { Spinner } from '../components/Spinner';
import { Switch } from '../components/Switch';
import { useToast } from '../components/Toasts';
import { checkSyncPairForm, NEW_SYNC_PAIR, syncPairBody, syncPairToForm, type SyncPairForm } from '../lib/forms';
import { endpointText, machineName } from '../lib/labels';
import { listOrEmpty, useLoad } from '../lib/useAsync';
import { useDeletion } from '../lib/useDeletion';
import { useDialogState } from '../lib/useDialogState';
import { useFormSubmit } from '../lib/useFormSubmit';
import { DIRECTIONS, describeTransfer, directionLabel, transferOf } from '../lib/transfer';

const DIRECTION_ICONS: Record<string, LucideIcon> = { push: ArrowRight, pull: ArrowLeft, mirror: ArrowLeftRight };

/** The direction's word and icon, and the way the data moves between the two machines. */
function DirectionCell({ pair, machines }: { pair: SyncPair; machines: Machine[] }) {
  const Icon = DIRECTION_ICONS[pair.direction] ?? ArrowRight;
  const names = transferOf(pair.direction, machineName(machines, pair.source_machine_id), machineName(machines, pair.dest_machine_id));
  const full = transferOf(
    pair.direction,
    endpointText(machines, pair.source_machine_id, pair.source_path),
    endpointText(machines, pair.dest_machine_id, pair.dest_path),
  );
  return (
    <span className="block" title={describeTransfer(full)}>
      <span className="inline-flex items-center gap-1.5">
        <Icon className="h-4 w-4 text-accent" aria-hidden />
        {directionLabel(pair.direction)}
      </span>
      <span className="block text-xs whitespace-nowrap text-muted" data-testid="direction-transfer">
        {names.from} → {names.to}
        {names.deletes && ', deletes extras'}
      </span>
    </span>
  );
}

interface SyncPairDialogProps {
  pair: SyncPair | undefined;
  machines: Machine[];
  onClose(): void;
  onSaved(): void;
}

function MachineSelect({ id, label, value, machines, onChange }: { id: string; label: string; value: string; machines: Machine[]; onChange(v: string): void }) {
  return (
    <Field id={id} label={label}>
      <select id={id} className="input" value={value} onChange={(e) => onChange(e.target.value)}>
        <option value="">Local server</option>
        {machines.map((m) => (
          <option key={m.id} value={String(m.id)}>
            {m.name}
          </option>
        ))}
      </select>
    </Field>
  );
}

function SyncPairDialog({ pair, machines, onClose, onSaved }: SyncPairDialogProps) {
  const [form, setForm] = useState<SyncPairForm>(pair ? syncPairToForm(pair) : NEW_SYNC_PAIR);
  const set = <K extends keyof SyncPairForm>(key: K, value: SyncPairForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const { busy, submit } = useFormSubmit(
    () => checkSyncPairForm(form),
    async () => {
      if (pair) {
        await api.syncPairs.update(pair.id, syncPairBody(form));
        return 'Sync pair updated';
      }
      await api.syncPairs.create(syncPairBody(form));
      return 'Sync pair created';
    },
    onSaved,
  );

  const side = (machineId: string, path: string) =>
    endpointText(machines, machineId === '' ? null : Number(machineId), path.trim() || '…');
  const dialogTransfer = transferOf(form.direction, side(form.sourceMachineId, form.sourcePath), side(form.destMachineId, form.destPath));

  return (
    <FormDialog
      title={pair ? 'Edit Sync Pair' : 'Add Sync Pair'}
      formId="sync-pair-form"
      submitLabel={pair ? 'Save' : 'Create'}
      busy={busy}
      formClassName="grid grid-cols-1 gap-4 sm:grid-cols-2"
      onClose={onClose}
      onSubmit={submit}
    >
      <Field id="pair-name" label="Name" wide>
        <input id="pair-name" className="input" value={form.name} onChange={(e) => set('name', e.target.value)} placeholder="photos to nas" />
      </Field>
      <MachineSelect id="pair-source-machine" label="Source Machine" value={form.sourceMachineId} machines={machines} onChange={(v) => set('sourceMachineId', v)} />
      <Field id="pair-source-path" label="Source Path">
        <input id="pair-source-path" className="input font-mono" value={form.sourcePath} onChange={(e) => set('sourcePath', e.target.value)} placeholder="/data/photos/" />
      </Field>
      <MachineSelect id="pair-dest-machine" label="Dest Machine" value={form.destMachineId} machines={machines} onChange={(v) => set('destMachineId', v)} />
      <Field id="pair-dest-path" label="Dest Path">
        <input id="pair-dest-path" className="input font-mono" value={form.destPath} onChange={(e) => set('destPath', e.target.value)} placeholder="/backup/photos/" />
      </Field>
      <Field id="pair-direction" label="Direction">
        <select id="pair-direction" className="input" value={form.direction} onChange={(e) => set('direction', e.target.value as Direction)} aria-describedby="pair-transfer">
          {DIRECTIONS.map((d) => (
            <option key={d.value} value={d.value}>
              {d.label}
            </option>
          ))}
        </select>
      </Field>
      <Field id="pair-flags" label="Rsync Flags">
        <input id="pair-flags" className="input font-mono" value={form.rsyncFlags} onChange={(e) => set('rsyncFlags', e.target.value)} />
      </Field>
      <p id="pair-transfer" className="flex items-start gap-2 rounded-md border border-border bg-canvas-raised px-3 py-2 text-sm text-fg sm:col-span-2" data-testid="pair-transfer">
        <ArrowRight className="mt-0.5 h-4 w-4 shrink-0 text-accent" aria-hidden />
        <PathText text={describeTransfer(dialogTransfer)} />
      </p>
      <Field id="pair-excludes" label="Exclude Patterns" note="One pattern per line" wide>
        <textarea
          id="pair-excludes"
          className="input min-h-24 font-mono"
          value={form.excludePatterns}
          onChange={(e) => set('excludePatterns', e.target.value)}
          aria-describedby="pair-excludes-note"
          placeholder={'*.tmp\n.cache/'}
        />
      </Field>
      <div className="sm:col-span-2">
        <Switch id="pair-enabled" label="Enable this sync pair" checked={form.enabled} onChange={(v) => set('enabled', v)} />
      </div>
    </FormDialog>
  );
}

export function SyncPairsPage() {
  const toast = useToast();
  const [loading, setLoading] = useState(true);
  const [pairs, setPairs] = useState<SyncPair[]>([]);
  const [machines, setMachines] = useState<Machine[]>([]);
  const [running, setRunning] = useState<ReadonlySet<number>>(new Set());

  const load = useLoad(async (signal) => {
    const [p, m] = await Promise.all([listOrEmpty(api.syncPairs.list({ signal })), listOrEmpty(api.machines.list({ signal }))]);
    if (signal.aborted) return;
    setPairs(p);
    setMachines(m);
    setLoading(false);
  }, []);

  const runNow = async (pair: SyncPair) => {
    setRunning((s) => new Set(s).add(pair.id));
    try {
      await api.syncPairs.run(pair.id);
      toast.success('Job triggered');
      load();
    } catch (err) {
      toast.error(errorText(err));
    } finally {
      setRunning((s) => {
        const next = new Set(s);
        next.delete(pair.id);
        return next;
      });
    }
  };

  const editor = useDialogState<SyncPair | undefined>(load);
  const deletion = useDeletion((p: SyncPair) => api.syncPairs.remove(p.id), 'Sync pair deleted', load);

  return (
    <div>
      <PageHeader
        title="Sync Pairs"
        subtitle="What to copy, from where to where"
        actions={
          <button type="button" className="btn-primary" onClick={() => editor.open(undefined)}>
            <Plus className="h-4 w-4" aria-hidden />
            Add Sync Pair
          </button>
        }
      />
      {loading ? (
        <Spinner />
      ) : pairs.length === 0 ? (
        <EmptyState title="No sync pairs yet" hint="Add a sync pair to start copying data" />
      ) : (
        <DataTable headings={['Name', 'Source', 'Destination', 'Direction', 'Enabled']} actions>
          {pairs.map((p) => (
            <tr key={p.id} className="hover:bg-surface-raised/50">
              <td className="table-cell font-medium">{p.name}</td>
              <td className="table-cell font-mono text-muted">
                <PathText text={endpointText(machines, p.source_machine_id, p.source_path)} />
              </td>
              <td className="table-cell font-mono text-muted">
                <PathText text={endpointText(machines, p.dest_machine_id, p.dest_path)} />
              </td>
              <td className="table-cell">
                <DirectionCell pair={p} machines={machines} />
              </td>
              <td className="table-cell">{p.enabled ? <Badge tone="green">Active</Badge> : <Badge tone="grey">Disabled</Badge>}</td>
                <RowActions>
                  <IconButton icon={Pencil} label={`Edit ${p.name}`} title="Edit" onClick={() => editor.open(p)} />
                  <button
                    type="button"
                    className="btn-secondary whitespace-nowrap"
                    aria-label={`Run now ${p.name}`}
                    aria-busy={running.has(p.id)}
                    disabled={running.has(p.id)}
                    onClick={() => runNow(p)}
                  >
                    {running.has(p.id) ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> : <Play className="h-4 w-4" aria-hidden />}
                    Run now
                  </button>
                  <IconButton icon={Trash2} label={`Delete ${p.name}`} title="Delete" danger onClick={() => deletion.ask(p)} />
                </RowActions>
            </tr>
          ))}
        </DataTable>
      )}
      {editor.state && <SyncPairDialog pair={editor.state.value} machines={machines} onClose={editor.close} onSaved={editor.saved} />}
      <DeletionConfirm
        deletion={deletion}
        title="Delete Sync Pair"
        message="Are you sure you want to delete this sync pair? All associated job history will remain."
      />
    </div>
  );
}
