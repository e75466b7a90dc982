import { ArrowLeft, ArrowLeftRight, ArrowRight, type LucideIcon } from 'lucide-react';
import type { Machine, SyncPair } from '../../api/types';
import { endpointText, machineName } from '../../lib/labels';
import { describeTransfer, directionLabel, transferOf } from '../../lib/transfer';

const DIRECTION_ICONS: Record<string, LucideIcon> = { push: ArrowRight, pull: ArrowLeft, mirror: ArrowLeftRight };

/** The direction's word and icon, and the way the data moves between the two machines. */
export function DirectionCell({ pair, machines }: { pair: SyncPair; machines: Machine[] }) {
  const Icon = DIRECTION_ICONS[pair.direction] ?? ArrowRight;
  const names = transferOf(pair.direction, machineName(machines, pair.source_machine_id), machineName(machines, pair.dest_machine_id));
  const full = transferOf(
    pair.direction,
    endpointText(machines, pair.source_machine_id, pair.source_path),
    endpointText(machines, pair.dest_machine_id, pair.dest_path),
  );
  return (
    <span className="block" title={describeTransfer(full)}>
      <span className="inline-flex items-center gap-1.5">
        <Icon className="h-4 w-4 text-accent" aria-hidden />
        {directionLabel(pair.direction)}
      </span>
      <span className="block text-xs whitespace-nowrap text-muted" data-testid="direction-transfer">
        {names.from} → {names.to}
        {names.deletes && ', deletes extras'}
      </span>
    </span>
  );
}
