// JSON records of the server's API, with the members the server sends.

export interface User {
  id: number;
  username: string;
  role: string;
}

export interface Machine {
  id: number;
  name: string;
  host: string;
  port: number;
  ssh_user: string;
  ssh_key_id: number | null;
  mac_address: string | null;
  wol_enabled: boolean;
  broadcast_addr: string | null;
  wake_timeout_seconds: number;
  wake_check_interval_seconds: number;
  fingerprint_confirmed: boolean;
  status: string;
}

export type MachineInput = Omit<Machine, 'id' | 'fingerprint_confirmed' | 'status'>;

export type Direction = 'push' | 'pull' | 'mirror';

export interface SyncPair {
  id: number;
  name: string;
  source_machine_id: number | null;
  source_path: string;
  dest_machine_id: number | null;
  dest_path: string;
  direction: Direction;
  rsync_flags: string;
  exclude_patterns: string;
  enabled: boolean;
}

export type SyncPairInput = Omit<SyncPair, 'id'>;

export const JOB_STATUSES = ['queued', 'waking_up', 'running', 'success', 'failed', 'cancelled'] as const;
export type JobStatus = (typeof JOB_STATUSES)[number];

export function isJobStatus(value: string): value is JobStatus {
  return (JOB_STATUSES as readonly string[]).includes(value);
}

export interface Job {
  id: number;
  sync_pair_id: number;
  trigger_type: string;
  status: JobStatus;
  started_at: string | null;
  finished_at: string | null;
  log_file: string | null;
  error_message?: string;
  error_code?: string;
  duration_seconds?: number;
  log_line_count?: number;
}

export interface JobLog {
  id: number;
  job_id: number;
  stream: string;
  content: string;
  timestamp: string;
}

export interface SSHKey {
  id: number;
  label: string;
  public_key: string;
  fingerprint: string;
  in_use: boolean;
  has_private_key: boolean;
  created_at: string;
}

export const ACTIVE_STATUSES: readonly JobStatus[] = ['queued', 'waking_up', 'running'];

export function isActiveStatus(status: string): boolean {
  return (ACTIVE_STATUSES as readonly string[]).includes(status);
}
