// How records that refer to one another are named on the screens.
import type { Machine, SSHKey, SyncPair } from '../api/types';

/** A pair's name, or "Pair <id>" when the list does not hold it. */
export function pairName(pairs: SyncPair[], id: number): string {
  return pairs.find((p) => p.id === id)?.name ?? `Pair ${id}`;
}

/** The key a machine uses: "Server Key" when none, "Key #<id>" when unknown. */
export function keyLabel(keys: SSHKey[], id: number | null): string {
  if (id === null || id === undefined) return 'Server Key';
  return keys.find((k) => k.id === id)?.label ?? `Key #${id}`;
}

/** The machine holding one side of a pair: "Local server" when none. */
export function machineName(machines: Machine[], machineId: number | null | undefined): string {
  if (machineId === null || machineId === undefined) return 'Local server';
  return machines.find((m) => m.id === machineId)?.name ?? `Machine #${machineId}`;
}

/** One side of a pair as "machine:path". */
export function endpointText(machines: Machine[], machineId: number | null | undefined, path: string): string {
  return `${machineName(machines, machineId)}:${path}`;
}

/** What the job lists say while there are no jobs. */
export const NO_JOBS_TEXT = 'Sync pairs will appear here once jobs are executed';
