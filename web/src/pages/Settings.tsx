import { useState } from 'react';
import { Check, Copy, Download } from 'lucide-react';
import { errorText } from '../api/client';
import { api } from '../api/endpoints';
import { PageHeader } from '../components/Layout';
import { useToast } from '../components/Toasts';
import { copyText, saveText } from '../lib/browserFiles';
import { useLoad } from '../lib/useAsync';
import { useTimedFlag } from '../lib/useTimedFlag';

export function SettingsPage() {
  const toast = useToast();
  const [pubkey, setPubkey] = useState<string | undefined>();
  const [loading, setLoading] = useState(true);
  const [copied, markCopied] = useTimedFlag(2000);

  useLoad(async (signal) => {
    let text: string | undefined;
    try {
      text = (await api.settings.serverPublicKey({ signal })).trim();
    } catch {
      text = undefined;
    }
    if (signal.aborted) return;
    setPubkey(text);
    setLoading(false);
  }, []);

  const copy = async () => {
    if (!pubkey) return;
    try {
      await copyText(pubkey);
      markCopied();
    } catch (err) {
      toast.error(errorText(err));
    }
  };

  const keyText = loading ? 'Loading...' : pubkey || 'No public key available';
  const appendLine = `echo '${pubkey || '<server public key>'}' >> ~/.ssh/authorized_keys`;

  return (
    <div>
      <PageHeader title="Settings" subtitle="Server identity and setup help" />
      <section className="card mb-6 p-4" aria-labelledby="pubkey-title">
        <h2 id="pubkey-title" className="mb-1 font-semibold">
          Server Public Key
        </h2>
        <p className="mb-3 text-sm text-muted">Install this key on every machine the server connects to.</p>
        <pre data-testid="server-pubkey" className="mb-3 overflow-auto rounded-md bg-canvas p-3 font-mono text-xs break-all whitespace-pre-wrap">
          {keyText}
        </pre>
        <div className="flex flex-wrap gap-2">
          <button type="button" className="btn-secondary" disabled={!pubkey} onClick={copy}>
            {copied ? <Check className="h-4 w-4" aria-hidden /> : <Copy className="h-4 w-4" aria-hidden />}
            {copied ? 'Copied' : 'Copy public key'}
          </button>
          <button type="button" className="btn-secondary" disabled={!pubkey} onClick={() => pubkey && saveText(`${pubkey}\n`, 'tidewell.pub')}>
            <Download className="h-4 w-4" aria-hidden />
            Download .pub
          </button>
        </div>
      </section>
      <section className="card p-4" aria-labelledby="reference-title">
        <h2 id="reference-title" className="mb-3 font-semibold">
          Quick Reference
        </h2>
        <div className="space-y-4 text-sm">
          <div>
            <p className="mb-1 text-muted">Append the server key on a remote machine:</p>
            <pre className="overflow-auto rounded-md bg-canvas p-3 font-mono text-xs break-all whitespace-pre-wrap">{appendLine}</pre>
          </div>
          <div>
            <p className="mb-1 text-muted">Wake-on-LAN:</p>
            <p>
              Enable Wake-on-LAN in the machine's BIOS/UEFI and network driver, enter its MAC address on the Machines page, and keep the server on
              the same broadcast domain as the machine's network card.
            </p>
          </div>
        </div>
      </section>
    </div>
  );
}
