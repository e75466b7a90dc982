import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { Check, Copy, Download, KeyRound, Plus, Trash2, Upload } from 'lucide-react';
import { errorText, request, requestBlob } from '../api/client';
import type { SSHKey } from '../api/types';
import { Badge } from '../components/Badges';
import { ConfirmDialog, Dialog } from '../components/Dialog';
import { Field } from '../components/Field';
import { PageHeader } from '../components/Layout';
import { Spinner } from '../components/Spinner';
import { useToast } from '../components/Toasts';
import { copyText, saveBlob } from '../lib/browserFiles';
import { listOrEmpty, useMounted } from '../lib/useAsync';

type KeyDialogMode = 'generate' | 'import';

function KeyDialog({ mode, onClose, onSaved }: { mode: KeyDialogMode; onClose(): void; onSaved(): void }) {
  const toast = useToast();
  const [label, setLabel] = useState('');
  const [publicKey, setPublicKey] = useState('');
  const [busy, setBusy] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!label.trim()) {
      toast.error('Label is required');
      return;
    }
    if (mode === 'import' && !publicKey.trim()) {
      toast.error('Public key is required');
      return;
    }
    setBusy(true);
    try {
      const body =
        mode === 'generate'
          ? { label: label.trim(), generate: true }
          : { label: label.trim(), generate: false, public_key: publicKey.trim() };
      await request('/api/ssh-keys', { method: 'POST', body });
      toast.success(mode === 'generate' ? 'SSH key pair generated' : 'SSH key imported');
      onSaved();
    } catch (err) {
      toast.error(errorText(err));
      setBusy(false);
    }
  };

  return (
    <Dialog
      title={mode === 'generate' ? 'Generate New Key' : 'Import Public Key'}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" form="key-form" className="btn-primary" disabled={busy}>
            {mode === 'generate' ? 'Generate' : 'Import'}
          </button>
        </>
      }
    >
      <form id="key-form" className="space-y-4" onSubmit={submit} noValidate>
        <Field id="key-label" label="Label">
          <input id="key-label" className="input" value={label} onChange={(e) => setLabel(e.target.value)} placeholder="backup-nas" />
        </Field>
        {mode === 'import' && (
          <Field id="key-public" label="Public Key">
            <textarea
              id="key-public"
              className="input min-h-28 font-mono text-xs"
              value={publicKey}
              onChange={(e) => setPublicKey(e.target.value)}
              placeholder="ssh-ed25519 AAAA... user@host"
            />
          </Field>
        )}
      </form>
    </Dialog>
  );
}

function useFlag(ms: number): [boolean, () => void] {
  const [on, setOn] = useState(false);
  useEffect(() => {
    if (!on) return;
    const timer = setTimeout(() => setOn(false), ms);
    return () => clearTimeout(timer);
  }, [on, ms]);
  return [on, () => setOn(true)];
}

function KeyCard({ sshKey, onDelete }: { sshKey: SSHKey; onDelete(): void }) {
  const toast = useToast();
  const [copied, markCopied] = useFlag(2000);
  const [downloaded, markDownloaded] = useFlag(3000);
  const [busy, setBusy] = useState(false);

  const copyPub = async () => {
    try {
      await copyText(sshKey.public_key);
      markCopied();
    } catch (err) {
      toast.error(errorText(err));
    }
  };
  const downloadPrivate = async () => {
    setBusy(true);
    try {
      saveBlob(await requestBlob(`/api/ssh-keys/${sshKey.id}/private`), `ssh-key-${sshKey.id}.key`);
      markDownloaded();
      toast.success('Private key downloaded');
    } catch (err) {
      toast.error(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <article className="card p-4" aria-label={sshKey.label}>
      <div className="mb-3 flex flex-wrap items-start justify-between gap-2">
        <div className="flex min-w-0 items-center gap-2">
          <KeyRound className="h-5 w-5 shrink-0 text-accent" aria-hidden />
          <h2 className="truncate font-semibold">{sshKey.label}</h2>
          {sshKey.in_use && <Badge tone="green">In Use</Badge>}
          {!sshKey.has_private_key && <Badge tone="grey">Imported Only</Badge>}
        </div>
        <div className="flex flex-wrap gap-1">
          <button type="button" className="btn-secondary" onClick={copyPub}>
            {copied ? <Check className="h-4 w-4" aria-hidden /> : <Copy className="h-4 w-4" aria-hidden />}
            {copied ? 'Copied' : 'Copy pub'}
          </button>
          {sshKey.has_private_key && (
            <button type="button" className="btn-secondary" disabled={busy} onClick={downloadPrivate}>
              {downloaded ? <Check className="h-4 w-4" aria-hidden /> : <Download className="h-4 w-4" aria-hidden />}
              {downloaded ? 'Done' : 'Private'}
            </button>
          )}
          <button type="button" className="btn-icon hover:text-red-400" aria-label={`Delete ${sshKey.label}`} title="Delete" onClick={onDelete}>
            <Trash2 className="h-4 w-4" aria-hidden />
          </button>
        </div>
      </div>
      <p className="mb-2 font-mono text-xs text-muted break-all">{sshKey.fingerprint || 'No fingerprint'}</p>
      <pre className="max-h-24 overflow-auto rounded-md bg-canvas p-2 font-mono text-xs break-all whitespace-pre-wrap text-subtle">{sshKey.public_key}</pre>
    </article>
  );
}

export function SSHKeysPage() {
  const toast = useToast();
  const isMounted = useMounted();
  const [loading, setLoading] = useState(true);
  const [keys, setKeys] = useState<SSHKey[]>([]);
  const [dialog, setDialog] = useState<KeyDialogMode | undefined>();
  const [deleting, setDeleting] = useState<SSHKey | undefined>();

  const load = useCallback(async () => {
    const k = await listOrEmpty(request<SSHKey[]>('/api/ssh-keys'));
    if (!isMounted()) return;
    setKeys(k);
    setLoading(false);
  }, [isMounted]);

  useEffect(() => {
    void load();
  }, [load]);

  const remove = async (key: SSHKey) => {
    try {
      await request(`/api/ssh-keys/${key.id}`, { method: 'DELETE' });
      toast.success('SSH key deleted');
      void load();
    } catch (err) {
      toast.error(errorText(err));
    }
    setDeleting(undefined);
  };

  return (
    <div>
      <PageHeader
        title="SSH Keys"
        subtitle="Keys the server uses to reach machines"
        actions={
          <>
            <button type="button" className="btn-secondary" onClick={() => setDialog('import')}>
              <Upload className="h-4 w-4" aria-hidden />
              Import Public Key
            </button>
            <button type="button" className="btn-primary" onClick={() => setDialog('generate')}>
              <Plus className="h-4 w-4" aria-hidden />
              Generate New
            </button>
          </>
        }
      />
      {loading ? (
        <Spinner />
      ) : keys.length === 0 ? (
        <div className="card px-4 py-10 text-center">
          <p className="font-medium">No SSH keys yet</p>
          <p className="mt-1 text-sm text-muted">Generate a key pair or import a public key</p>
        </div>
      ) : (
        <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
          {keys.map((k) => (
            <KeyCard key={k.id} sshKey={k} onDelete={() => setDeleting(k)} />
          ))}
        </div>
      )}
      {dialog && (
        <KeyDialog
          mode={dialog}
          onClose={() => setDialog(undefined)}
          onSaved={() => {
            setDialog(undefined);
            void load();
          }}
        />
      )}
      {deleting && (
        <ConfirmDialog
          title="Delete SSH Key"
          message="Are you sure you want to delete this SSH key? Machines using it will fall back to the server key."
          onCancel={() => setDeleting(undefined)}
          onConfirm={() => remove(deleting)}
        />
      )}
    </div>
  );
}
