import { ConfirmDialog } from './Dialog';

interface DeletionConfirmProps {
  /** What useDeletion gives. */
  deletion: { pending: unknown; cancel(): void; confirm(): void };
  title: string;
  message: string;
}

/** The confirmation of a pending deletion; nothing while none is pending. */
export function DeletionConfirm({ deletion, title, message }: DeletionConfirmProps) {
  if (deletion.pending === undefined) return null;
  return <ConfirmDialog title={title} message={message} onCancel={deletion.cancel} onConfirm={deletion.confirm} />;
}
