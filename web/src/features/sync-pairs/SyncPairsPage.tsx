import { useState } from 'react';
import { Loader2, Pencil, Play, Plus, Trash2 } from 'lucide-react';
import { errorText } from '../../api/client';
import { api } from '../../api/endpoints';
import type { Machine, SyncPair } from '../../api/types';
import { Badge } from '../../components/Badges';
import { DataTable, EmptyState, IconButton, RowActions } from '../../components/DataTable';
import { DeletionConfirm } from '../../components/DeletionConfirm';
import { ConfirmDialog } from '../../components/Dialog';
import { PageHeader } from '../../components/Layout';
import { PathText } from '../../components/PathText';
import { Spinner } from '../../components/Spinner';
import { useToast } from '../../components/Toasts';
import { endpointText } from '../../lib/labels';
import { listOrEmpty, useLoad } from '../../lib/useAsync';
import { useDeletion } from '../../lib/useDeletion';
import { useDialogState } from '../../lib/useDialogState';
import { DirectionCell } from './DirectionCell';
import { SyncPairDialog } from './SyncPairDialog';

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

  const [confirmRun, setConfirmRun] = useState<SyncPair | undefined>();

  const runNow = async (pair: SyncPair) => {
    setRunning((s) => new Set(s).add(pair.id));
    try {
      const job = await api.syncPairs.run(pair.id);
      toast.success(`Job #${job.id} started`, `/jobs/${job.id}`);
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
                    onClick={() => (p.enabled ? runNow(p) : setConfirmRun(p))}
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
      {confirmRun && (
        <ConfirmDialog
          title="Run disabled pair"
          message="This pair is disabled. Run it once anyway?"
          confirmLabel="Run once"
          onCancel={() => setConfirmRun(undefined)}
          onConfirm={() => {
            setConfirmRun(undefined);
            void runNow(confirmRun);
          }}
        />
      )}
      <DeletionConfirm
        deletion={deletion}
        title="Delete Sync Pair"
        message="Are you sure you want to delete this sync pair? All associated job history will remain."
      />
    </div>
  );
}
