import { useRef, useState } from 'react';
import { ArrowRight } from 'lucide-react';
import { api } from '../../api/endpoints';
import type { Direction, Machine, SyncPair } from '../../api/types';
import { Field } from '../../components/Field';
import { FormDialog } from '../../components/FormDialog';
import { PathText } from '../../components/PathText';
import { Switch } from '../../components/Switch';
import { checkSyncPairForm, NEW_SYNC_PAIR, syncPairBody, syncPairToForm, type SyncPairForm } from '../../lib/forms';
import { endpointText } from '../../lib/labels';
import { DIRECTIONS, describeTransfer, transferOf } from '../../lib/transfer';
import { useFormSubmit } from '../../lib/useFormSubmit';

export interface SyncPairDialogProps {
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

/** The add and edit dialog of a sync pair. */
export function SyncPairDialog({ pair, machines, onClose, onSaved }: SyncPairDialogProps) {
  const [form, setForm] = useState<SyncPairForm>(pair ? syncPairToForm(pair) : NEW_SYNC_PAIR);
  const set = <K extends keyof SyncPairForm>(key: K, value: SyncPairForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  // The server enables every pair it creates; one meant to start disabled is
  // switched off right after with the same body. Should that fail, another
  // submit only repeats the update, so the pair is never created twice.
  const created = useRef<number | undefined>(undefined);
  const { busy, submit } = useFormSubmit(
    () => checkSyncPairForm(form),
    async () => {
      const body = syncPairBody(form);
      const id = pair?.id ?? created.current;
      if (id !== undefined) {
        await api.syncPairs.update(id, body);
        return pair ? 'Sync pair updated' : 'Sync pair created';
      }
      const fresh = await api.syncPairs.create(body);
      if (!body.enabled && fresh) {
        created.current = fresh.id;
        await api.syncPairs.update(fresh.id, body);
      }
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
      onClose={created.current === undefined ? onClose : onSaved}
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
