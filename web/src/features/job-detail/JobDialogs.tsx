import { useState } from 'react';
import { Check, Copy, Download } from 'lucide-react';
import { errorText } from '../../api/client';
import { api } from '../../api/endpoints';
import type { Job } from '../../api/types';
import { Dialog } from '../../components/Dialog';
import { useToast } from '../../components/Toasts';
import { copyText, saveBlob } from '../../lib/browserFiles';
import { explainError } from '../../lib/errorCodes';
import { formatDateTime } from '../../lib/format';
import { buildErrorReport } from '../../lib/jobLogText';
import { useTimedFlag } from '../../lib/useTimedFlag';

/** Saves the server's whole log file of the job (the screen holds only part of it). */
export async function downloadFullLog(jobId: number, onError: (message: string) => void): Promise<void> {
  try {
    saveBlob(await api.jobs.logFile(jobId), `job-${jobId}.log`);
  } catch (err) {
    onError(errorText(err));
  }
}

/** Asks for an optional reason before cancelling the job. */
export function CancelDialog({ onKeep, onCancel }: { onKeep(): void; onCancel(reason: string): Promise<void> }) {
  const [reason, setReason] = useState('');
  const [busy, setBusy] = useState(false);
  return (
    <Dialog
      title="Cancel Job"
      onClose={onKeep}
      footer={
        <>
          <button type="button" className="btn-secondary" onClick={onKeep}>
            Keep Running
          </button>
          <button
            type="button"
            className="btn-danger"
            disabled={busy}
            onClick={async () => {
              setBusy(true);
              await onCancel(reason);
              setBusy(false);
            }}
          >
            Cancel Job
          </button>
        </>
      }
    >
      <label htmlFor="cancel-reason" className="label">
        Reason (optional)
      </label>
      <textarea id="cancel-reason" className="input min-h-20" value={reason} onChange={(e) => setReason(e.target.value)} data-autofocus />
    </Dialog>
  );
}

interface ErrorDialogProps {
  job: Job;
  stderr: string[];
  onClose(): void;
}

/** "View error": what went wrong, with the stderr lines and the report to copy. */
export function ErrorDialog({ job, stderr, onClose }: ErrorDialogProps) {
  const toast = useToast();
  const [copied, markCopied] = useTimedFlag(2000);
  const explanation = explainError(job.error_code, job.status);

  const downloadFull = () => downloadFullLog(job.id, toast.error);
  const copyAll = async () => {
    try {
      await copyText(buildErrorReport(job, stderr));
      markCopied();
    } catch (err) {
      toast.error(errorText(err));
    }
  };

  return (
    <Dialog
      title="Job Failed"
      onClose={onClose}
      wide
      footer={
        <>
          <button type="button" className="btn-secondary" onClick={onClose}>
            Close
          </button>
          <button type="button" className="btn-secondary" onClick={downloadFull}>
            <Download className="h-4 w-4" aria-hidden />
            Full Log
          </button>
          <button type="button" className="btn-primary" onClick={copyAll}>
            {copied ? <Check className="h-4 w-4" aria-hidden /> : <Copy className="h-4 w-4" aria-hidden />}
            {copied ? 'Copied' : 'Copy All'}
          </button>
        </>
      }
    >
      <div className="space-y-4 text-sm">
        <div className="rounded-card border border-red-800 bg-red-950/40 p-3">
          <p className="font-semibold text-red-300">{explanation.title}</p>
          <p className="mt-1 text-red-200/80">{explanation.hint}</p>
        </div>
        <div>
          <h3 className="label">Error Message</h3>
          <pre className="rounded-md bg-canvas p-2 font-mono text-xs break-words whitespace-pre-wrap">{job.error_message || 'none'}</pre>
        </div>
        <dl className="grid grid-cols-2 gap-3 sm:grid-cols-4">
          <div>
            <dt className="label">Error Code</dt>
            <dd className="font-mono">{job.error_code || 'unknown'}</dd>
          </div>
          <div>
            <dt className="label">Trigger</dt>
            <dd>{job.trigger_type}</dd>
          </div>
          <div>
            <dt className="label">Started</dt>
            <dd>{formatDateTime(job.started_at)}</dd>
          </div>
          <div>
            <dt className="label">Finished</dt>
            <dd>{formatDateTime(job.finished_at)}</dd>
          </div>
        </dl>
        <div>
          <h3 className="label">Stderr / Error Log</h3>
          <pre className="max-h-64 overflow-auto rounded-md bg-canvas p-2 font-mono text-xs break-words whitespace-pre-wrap text-red-300">
            {stderr.length ? stderr.join('\n') : '(no log available)'}
          </pre>
        </div>
      </div>
    </Dialog>
  );
}
