import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { Link, useParams } from 'react-router';
import { AlertTriangle, ArrowLeft, Check, Copy, Download, FileText, Square } from 'lucide-react';
import { errorText } from '../../api/client';
import { api } from '../../api/endpoints';
import { isActiveStatus, type Job, type SyncPair } from '../../api/types';
import { JobStatusBadge, jobStatusLabel } from '../../components/Badges';
import { OutputLines } from '../../components/OutputLines';
import { Spinner } from '../../components/Spinner';
import { Switch } from '../../components/Switch';
import { useToast } from '../../components/Toasts';
import { copyText, saveText } from '../../lib/browserFiles';
import { explainError } from '../../lib/errorCodes';
import { formatDateTime, formatJobDuration, plural } from '../../lib/format';
import { buildLogText, stderrLines } from '../../lib/jobLogText';
import { JobOutput } from '../../lib/jobOutput';
import { openJobStream, type EventSourceFactory, type LiveUpdate } from '../../lib/liveEvents';
import { pairName } from '../../lib/labels';
import { listOrEmpty, useLoad } from '../../lib/useAsync';
import { useTimedFlag } from '../../lib/useTimedFlag';
import { TransferCard, hasFigures, useTransferFigures } from '../transfer/TransferCard';
import { CancelDialog, downloadFullLog, ErrorDialog } from './JobDialogs';
import { JobLogFeed } from './jobLogFeed';
import { fetchStoredFrom } from './storedLog';

/** True when the job's outcome deserves the error banner. */
export function showsErrorBanner(job: Job): boolean {
  return job.status === 'failed' || (job.status === 'cancelled' && !!job.error_message);
}

function InfoCard({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="card p-4">
      <p className="text-xs font-medium tracking-wide text-subtle uppercase">{label}</p>
      <div className="mt-1 text-sm font-medium break-words" data-testid="info-value">
        {children}
      </div>
    </div>
  );
}

function useNow(active: boolean): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setNow(new Date()), 1000);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

interface JobDetailProps {
  /** Replaces the browser's EventSource (tests). */
  eventSourceFactory?: EventSourceFactory;
}

export function JobDetailPage({ eventSourceFactory }: JobDetailProps) {
  const { id: idParam } = useParams();
  const jobId = /^\d+$/.test(idParam ?? '') ? Number(idParam) : undefined;
  const toast = useToast();

  const [loading, setLoading] = useState(true);
  const [job, setJob] = useState<Job | undefined>();
  const [pairs, setPairs] = useState<SyncPair[]>([]);
  const [autoScroll, setAutoScroll] = useState(true);
  const [cancelOpen, setCancelOpen] = useState(false);
  const [errorOpen, setErrorOpen] = useState(false);
  const [copied, markCopied] = useTimedFlag(2000);
  const outputBox = useRef<HTMLDivElement>(null);
  const closeStream = useRef<(() => void) | undefined>(undefined);
  const feed = useRef<JobLogFeed | undefined>(undefined);
  const output = useMemo(() => new JobOutput(), [jobId]);
  const outputVersion = useSyncExternalStore(output.subscribe, output.snapshot);
  const figures = useTransferFigures(output, outputVersion);

  const reloadJob = useCallback(async () => {
    if (jobId === undefined) return;
    try {
      const fresh = await api.jobs.get(jobId);
      if (fresh) setJob(fresh);
    } catch {
      // The job shown stays as it was; the next event or reload tries again.
    }
  }, [jobId]);

  const stopStream = useCallback(() => {
    closeStream.current?.();
    closeStream.current = undefined;
  }, []);

  useLoad(
    async (signal) => {
      if (jobId === undefined) {
        setLoading(false);
        return;
      }
      setLoading(true);
      setJob(undefined);
      signal.addEventListener('abort', stopStream);
      const logFeed = new JobLogFeed(output, (offset, s) => fetchStoredFrom(jobId, offset, s), signal);
      feed.current = logFeed;
      const onUpdate = (update: LiveUpdate) => {
        if (update.kind === 'log') {
          logFeed.live({ line: update.line, stream: update.stream });
          return;
        }
        setJob((current) =>
          current ? { ...current, status: update.status, error_message: update.message || current.error_message } : current,
        );
        // The stored record also has the new times and error code.
        void reloadJob();
      };
      // Every connection of the stream (the server ends it after a minute)
      // misses what was published before it; the database has it.
      const onOpen = () => {
        logFeed.connected();
        void reloadJob();
      };

      const jobLoad = api.jobs
        .get(jobId, { signal })
        .catch(() => undefined)
        .then((j) => {
          // A job that has ended gets no more events, so it gets no stream.
          // One that ends before its stream connects is found out by reading
          // the job again on every connection.
          if (!signal.aborted && j && isActiveStatus(j.status)) {
            // A stream the browser gave up on: reading the job finds out why
            // (an ended session leads to the sign-in page).
            closeStream.current = openJobStream(jobId, onUpdate, eventSourceFactory, onOpen, () => void reloadJob());
          }
          return j;
        });
      const [j, p] = await Promise.all([jobLoad, listOrEmpty(api.syncPairs.list({ signal })), logFeed.reload()]);
      if (signal.aborted) return;
      setJob((current) => current ?? j);
      setPairs(p);
      setLoading(false);
    },
    [jobId, eventSourceFactory, output],
  );

  // Whatever told the screen that the job has ended (an event, the reload
  // after a cancel or a reconnection), the stream has nothing more to say,
  // and every line the job wrote is stored: the view becomes the stored lines.
  const status = job?.status;
  useEffect(() => {
    if (status === undefined || isActiveStatus(status) || !closeStream.current) return;
    stopStream();
    void feed.current?.ended();
  }, [status, stopStream]);

  useEffect(() => {
    if (!autoScroll || !outputBox.current) return;
    outputBox.current.scrollTop = outputBox.current.scrollHeight;
  }, [autoScroll, outputVersion, loading]);

  const active = job ? isActiveStatus(job.status) : false;
  const now = useNow(active);

  if (loading) return <Spinner />;
  if (!job || jobId === undefined) {
    return (
      <div className="card px-4 py-10 text-center">
        <p className="font-medium">Job not found</p>
        <Link to="/jobs" className="mt-3 inline-flex items-center gap-1 text-sm text-accent hover:underline">
          <ArrowLeft className="h-4 w-4" aria-hidden />
          Back to jobs
        </Link>
      </div>
    );
  }

  const cancel = async (reason: string) => {
    const trimmed = reason.trim();
    try {
      await api.jobs.cancel(job.id, trimmed || undefined);
      toast.success('Job cancelled');
      setCancelOpen(false);
      await reloadJob();
    } catch (err) {
      toast.error(errorText(err));
    }
  };

  const logText = () => buildLogText(output.stored, output.live);
  const copyLog = async () => {
    try {
      await copyText(logText());
      markCopied();
    } catch (err) {
      toast.error(errorText(err));
    }
  };

  const explanation = explainError(job.error_code, job.status);
  const lineCount = output.lineTotal;

  return (
    <div>
      <Link to="/jobs" className="mb-4 inline-flex items-center gap-1 text-sm text-muted hover:text-fg">
        <ArrowLeft className="h-4 w-4" aria-hidden />
        Job History
      </Link>
      <div className="mb-6 flex flex-wrap items-center justify-between gap-3">
        <div className="flex items-center gap-3">
          <h1 className="font-mono text-2xl font-semibold">#{job.id}</h1>
          <JobStatusBadge status={job.status} />
        </div>
        {active && (
          <button type="button" className="btn-danger" onClick={() => setCancelOpen(true)}>
            <Square className="h-4 w-4" aria-hidden />
            Cancel Job
          </button>
        )}
      </div>

      <div className="mb-6 grid grid-cols-2 gap-4 lg:grid-cols-4">
        <InfoCard label="Sync Pair">{pairName(pairs, job.sync_pair_id)}</InfoCard>
        <InfoCard label="Trigger">{job.trigger_type}</InfoCard>
        <InfoCard label="Duration">
          <span className="font-mono">{formatJobDuration(job.started_at, job.finished_at, now)}</span>
        </InfoCard>
        <InfoCard label="Started">{formatDateTime(job.started_at)}</InfoCard>
      </div>

      {hasFigures(figures) && <TransferCard figures={figures} />}

      {showsErrorBanner(job) && (
        <div role="alert" className="mb-6 flex flex-wrap items-start gap-3 rounded-card border border-red-800 bg-red-950/40 p-4">
          <AlertTriangle className="mt-0.5 h-5 w-5 shrink-0 text-red-400" aria-hidden />
          <div className="min-w-0 flex-1 text-sm">
            <p className="font-semibold text-red-300">
              <span>{explanation.title}</span>
              {job.error_code && <span className="ml-2 font-mono text-xs text-red-400">[{job.error_code}]</span>}
            </p>
            <p className="mt-1 text-red-200/80">{explanation.hint}</p>
            {job.error_message && <p className="mt-2 font-mono text-xs break-words whitespace-pre-wrap text-red-100">{job.error_message}</p>}
          </div>
          <button type="button" className="btn-secondary" onClick={() => setErrorOpen(true)}>
            <FileText className="h-4 w-4" aria-hidden />
            View error
          </button>
        </div>
      )}

      <section className="card overflow-hidden" aria-labelledby="output-title">
        <div className="flex flex-wrap items-center justify-between gap-3 border-b border-border px-4 py-3">
          <div className="flex items-baseline gap-2">
            <h2 id="output-title" className="font-semibold">
              Output
            </h2>
            <span className="text-sm text-subtle" data-testid="line-count">
              {plural(lineCount, 'line')}
            </span>
          </div>
          <div className="flex flex-wrap items-center gap-2">
            <Switch id="auto-scroll" label="Auto-scroll" checked={autoScroll} onChange={setAutoScroll} />
            <button type="button" className="btn-secondary" onClick={copyLog}>
              {copied ? <Check className="h-4 w-4" aria-hidden /> : <Copy className="h-4 w-4" aria-hidden />}
              {copied ? 'Copied' : 'Copy log'}
            </button>
            <button type="button" className="btn-secondary" aria-label="Download log" title="Download log" onClick={() => saveText(logText(), `job-${job.id}.log`)}>
              <Download className="h-4 w-4" aria-hidden />
            </button>
          </div>
        </div>
        <div ref={outputBox} data-testid="output" data-line-total={output.lineTotal} className="max-h-[60vh] min-h-40 overflow-auto bg-canvas p-3 font-mono text-xs leading-relaxed">
          {lineCount === 0 ? (
            <p className="py-8 text-center text-subtle">No log output yet</p>
          ) : (
            <OutputLines view={output.view()} box={outputBox} liveLabel={active ? 'LIVE' : jobStatusLabel(job.status)} onDownloadFull={() => downloadFullLog(job.id, toast.error)} />
          )}
        </div>
      </section>

      {cancelOpen && <CancelDialog onKeep={() => setCancelOpen(false)} onCancel={cancel} />}
      {errorOpen && <ErrorDialog job={job} stderr={stderrLines(output.stored, output.live)} onClose={() => setErrorOpen(false)} />}
    </div>
  );
}
