import { useState } from 'react';
import { Check, Copy, Download, KeyRound, Plus, Trash2, Upload } from 'lucide-react';
import { errorText } from '../api/client';
import { api } from '../api/endpoints';
import type { SSHKey } from '../api/types';
import { Badge } from '../components/Badges';
import { EmptyState, IconButton } from '../components/DataTable';
import { DeletionConfirm } from '../components/DeletionConfirm';
import { Field } from '../components/Field';
import { FormDialog } from '../components/FormDialog';
import { PageHeader } from '../components/Layout';
import { Spinner } from '../components/Spinner';
import { useToast } from '../components/Toasts';
import { copyText, saveBlob } from '../lib/browserFiles';
import { listOrEmpty, useLoad } from '../lib/useAsync';
import { useDeletion } from '../lib/useDeletion';
import { useDialogState } from '../lib/useDialogState';
import { useFormSubmit } from '../lib/useFormSubmit';
import { useTimedFlag } from '../lib/useTimedFlag';

type KeyDialogMode = 'generate' | 'import';

function KeyDialog({ mode, onClose, onSaved }: { mode: KeyDialogMode; onClose(): void; onSaved(): void }) {
  const [label, setLabel] = useState('');
  const [publicKey, setPublicKey] = useState('');
  const { busy, submit } = useFormSubmit(
    () => {
      if (!label.trim()) return 'Label is required';
      if (mode === 'import' && !publicKey.trim()) return 'Public key is required';
      return undefined;
    },
    async () => {
      if (mode === 'generate') {
        await api.sshKeys.generate(label.trim());
        return 'SSH key pair generated';
      }
      await api.sshKeys.import(label.trim(), publicKey.trim());
      return 'SSH key imported';
    },
    onSaved,
  );

  return (
    <FormDialog
      title={mode === 'generate' ? 'Generate New Key' : 'Import Public Key'}
      formId="key-form"
      submitLabel={mode === 'generate' ? 'Generate' : 'Import'}
      busy={busy}
      formClassName="space-y-4"
      onClose={onClose}
      onSubmit={submit}
    >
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
    </FormDialog>
  );
}

function KeyCard({ sshKey, onDelete }: { sshKey: SSHKey; onDelete(): void }) {
  const toast = useToast();
  const [copied, markCopied] = useTimedFlag(2000);
  const [downloaded, markDownloaded] = useTimedFlag(3000);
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
      saveBlob(await api.sshKeys.privateKey(sshKey.id), `ssh-key-${sshKey.id}.key`);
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
          <IconButton icon={Trash2} label={`Delete ${sshKey.label}`} title="Delete" danger onClick={onDelete} />
        </div>
      </div>
      <p className="mb-2 font-mono text-xs text-muted break-all">{sshKey.fingerprint || 'No fingerprint'}</p>
      <pre className="max-h-24 overflow-auto rounded-md bg-canvas p-2 font-mono text-xs break-all whitespace-pre-wrap text-subtle">{sshKey.public_key}</pre>
    </article>
  );
}

export function SSHKeysPage() {
  const [loading, setLoading] = useState(true);
  const [keys, setKeys] = useState<SSHKey[]>([]);

  const load = useLoad(async (signal) => {
    const k = await listOrEmpty(api.sshKeys.list({ signal }));
    if (signal.aborted) return;
    setKeys(k);
    setLoading(false);
  }, []);

  const editor = useDialogState<KeyDialogMode>(load);
  const deletion = useDeletion((k: SSHKey) => api.sshKeys.remove(k.id), 'SSH key deleted', load);

  return (
    <div>
      <PageHeader
        title="SSH Keys"
        subtitle="Keys the server uses to reach machines"
        actions={
          <>
            <button type="button" className="btn-secondary" onClick={() => editor.open('import')}>
              <Upload className="h-4 w-4" aria-hidden />
              Import Public Key
            </button>
            <button type="button" className="btn-primary" onClick={() => editor.open('generate')}>
              <Plus className="h-4 w-4" aria-hidden />
              Generate New
            </button>
          </>
        }
      />
      {loading ? (
        <Spinner />
      ) : keys.length === 0 ? (
        <EmptyState title="No SSH keys yet" hint="Generate a key pair or import a public key" />
      ) : (
        <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
          {keys.map((k) => (
            <KeyCard key={k.id} sshKey={k} onDelete={() => deletion.ask(k)} />
          ))}
        </div>
      )}
      {editor.state && <KeyDialog mode={editor.state.value} onClose={editor.close} onSaved={editor.saved} />}
      <DeletionConfirm
        deletion={deletion}
        title="Delete SSH Key"
        message="Are you sure you want to delete this SSH key? Machines using it will fall back to the server key."
      />
    </div>
  );
}
