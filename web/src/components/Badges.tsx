import type { ReactNode } from 'react';
import { splitMachineStatus } from '../lib/format';
import { RelativeTime } from './RelativeTime';

type Tone = 'green' | 'red' | 'grey' | 'blue' | 'accent';

const TONES: Record<Tone, string> = {
  green: 'bg-green-500/15 text-green-400 ring-green-500/30',
  red: 'bg-red-500/15 text-red-400 ring-red-500/30',
  grey: 'bg-neutral-500/15 text-muted ring-neutral-500/30',
  blue: 'bg-blue-500/15 text-blue-400 ring-blue-500/30',
  accent: 'bg-accent/15 text-accent ring-accent/30',
};

export function Badge({ tone, children }: { tone: Tone; children: ReactNode }) {
  return (
    <span
      data-tone={tone}
      className={`inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium whitespace-nowrap ring-1 ring-inset ${TONES[tone]}`}
    >
      {children}
    </span>
  );
}

const STATUS_LABELS: Record<string, { label: string; tone: Tone }> = {
  running: { label: 'Running', tone: 'green' },
  success: { label: 'Success', tone: 'green' },
  failed: { label: 'Failed', tone: 'red' },
  cancelled: { label: 'Cancelled', tone: 'grey' },
};

function knownStatus(status: string) {
  return Object.hasOwn(STATUS_LABELS, status) ? STATUS_LABELS[status] : undefined;
}

/** The word a job status is shown as: its name for the known ones, else the raw text. */
export function jobStatusLabel(status: string): string {
  return knownStatus(status)?.label ?? status;
}

/** Job status: named pills for the known outcomes, raw text in grey otherwise. */
export function JobStatusBadge({ status }: { status: string }) {
  return <Badge tone={knownStatus(status)?.tone ?? 'grey'}>{jobStatusLabel(status)}</Badge>;
}

export function machineStatusTone(status: string): Tone {
  if (status.startsWith('online')) return 'green';
  if (status.startsWith('offline')) return 'grey';
  return 'blue';
}

/** The machine's state, and when it was last seen as a relative time. */
export function MachineStatusBadge({ status }: { status: string }) {
  const { state, lastSeen } = splitMachineStatus(status);
  return (
    <Badge tone={machineStatusTone(status)}>
      {state}
      {lastSeen && (
        <> (last seen <RelativeTime value={lastSeen} />)</>
      )}
    </Badge>
  );
}
