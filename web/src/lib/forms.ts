// Form state, checks and request bodies of the machine and sync pair dialogs.
// Checks run before any request and give the message to show.
import type { Direction, Machine, MachineInput, SyncPair, SyncPairInput } from '../api/types';

export const MAC_PATTERN = /^([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}$/;

export interface MachineForm {
  name: string;
  host: string;
  port: string;
  sshUser: string;
  /** Key id as chosen in the list, "" for the server key. */
  sshKeyId: string;
  macAddress: string;
  wolEnabled: boolean;
  broadcastAddr: string;
  wakeTimeout: string;
  wakeInterval: string;
}

export const NEW_MACHINE: MachineForm = {
  name: '',
  host: '',
  port: '22',
  sshUser: 'root',
  sshKeyId: '',
  macAddress: '',
  wolEnabled: false,
  broadcastAddr: '',
  wakeTimeout: '180',
  wakeInterval: '5',
};

export function machineToForm(m: Machine): MachineForm {
  return {
    name: m.name,
    host: m.host,
    port: String(m.port),
    sshUser: m.ssh_user,
    sshKeyId: m.ssh_key_id === null || m.ssh_key_id === undefined ? '' : String(m.ssh_key_id),
    macAddress: m.mac_address ?? '',
    wolEnabled: m.wol_enabled,
    broadcastAddr: m.broadcast_addr ?? '',
    wakeTimeout: String(m.wake_timeout_seconds || 180),
    wakeInterval: String(m.wake_check_interval_seconds || 5),
  };
}

function integerIn(text: string, min: number, max: number): boolean {
  if (!/^\d+$/.test(text.trim())) return false;
  const n = Number(text.trim());
  return n >= min && n <= max;
}

export function checkMachineForm(form: MachineForm): string | undefined {
  if (!form.name.trim() || !form.host.trim()) return 'Name and host are required';
  const mac = form.macAddress.trim();
  if (mac && !MAC_PATTERN.test(mac)) return 'Invalid MAC address format (AA:BB:CC:DD:EE:FF)';
  if (!integerIn(form.port, 1, 65535)) return 'SSH port must be a number from 1 to 65535';
  if (form.wolEnabled) {
    if (!integerIn(form.wakeTimeout, 10, 600)) return 'Wake timeout must be from 10 to 600 seconds';
    if (!integerIn(form.wakeInterval, 1, 60)) return 'Check interval must be from 1 to 60 seconds';
  }
  return undefined;
}

export function machineBody(form: MachineForm): MachineInput {
  const mac = form.macAddress.trim();
  const broadcast = form.broadcastAddr.trim();
  return {
    name: form.name.trim(),
    host: form.host.trim(),
    port: Number(form.port.trim()),
    ssh_user: form.sshUser.trim(),
    ssh_key_id: form.sshKeyId ? Number(form.sshKeyId) : null,
    mac_address: mac || null,
    wol_enabled: form.wolEnabled,
    broadcast_addr: broadcast || null,
    wake_timeout_seconds: integerIn(form.wakeTimeout, 1, Number.MAX_SAFE_INTEGER) ? Number(form.wakeTimeout.trim()) : 180,
    wake_check_interval_seconds: integerIn(form.wakeInterval, 1, Number.MAX_SAFE_INTEGER)
      ? Number(form.wakeInterval.trim())
      : 5,
  };
}

export interface SyncPairForm {
  name: string;
  /** Machine id as chosen in the list, "" for the local server. */
  sourceMachineId: string;
  sourcePath: string;
  destMachineId: string;
  destPath: string;
  direction: Direction;
  rsyncFlags: string;
  excludePatterns: string;
  enabled: boolean;
}

export const NEW_SYNC_PAIR: SyncPairForm = {
  name: '',
  sourceMachineId: '',
  sourcePath: '',
  destMachineId: '',
  destPath: '',
  direction: 'push',
  rsyncFlags: '-aP',
  excludePatterns: '',
  enabled: true,
};

const idText = (id: number | null | undefined) => (id === null || id === undefined ? '' : String(id));

export function syncPairToForm(p: SyncPair): SyncPairForm {
  return {
    name: p.name,
    sourceMachineId: idText(p.source_machine_id),
    sourcePath: p.source_path,
    destMachineId: idText(p.dest_machine_id),
    destPath: p.dest_path,
    direction: p.direction,
    rsyncFlags: p.rsync_flags,
    excludePatterns: p.exclude_patterns,
    enabled: p.enabled,
  };
}

export function checkSyncPairForm(form: SyncPairForm): string | undefined {
  if (!form.name.trim()) return 'Name is required';
  if (!form.sourcePath.trim() || !form.destPath.trim()) return 'Source and destination paths are required';
  return undefined;
}

export function syncPairBody(form: SyncPairForm): SyncPairInput {
  return {
    name: form.name.trim(),
    source_machine_id: form.sourceMachineId ? Number(form.sourceMachineId) : null,
    source_path: form.sourcePath,
    dest_machine_id: form.destMachineId ? Number(form.destMachineId) : null,
    dest_path: form.destPath,
    direction: form.direction,
    rsync_flags: form.rsyncFlags,
    exclude_patterns: form.excludePatterns,
    enabled: form.enabled,
  };
}
