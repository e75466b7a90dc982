import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Link } from 'react-router';
import { CheckCircle2, X, XCircle } from 'lucide-react';

type ToastKind = 'success' | 'error';

interface Toast {
  id: number;
  kind: ToastKind;
  message: string;
  /** The client route the message links to. */
  link?: string;
}

interface ToastApi {
  /** A success notice; with `link`, its text leads to that client route. */
  success(message: string, link?: string): void;
  error(message: string): void;
}

const ToastContext = createContext<ToastApi | null>(null);

const TOAST_LIFETIME_MS = 5000;

function ToastItem({ toast, onClose }: { toast: Toast; onClose: (id: number) => void }) {
  useEffect(() => {
    const timer = setTimeout(() => onClose(toast.id), TOAST_LIFETIME_MS);
    return () => clearTimeout(timer);
  }, [toast.id, onClose]);
  const Icon = toast.kind === 'success' ? CheckCircle2 : XCircle;
  const colours =
    toast.kind === 'success' ? 'border-green-700 bg-green-950 text-green-100' : 'border-red-700 bg-red-950 text-red-100';
  return (
    <div
      role={toast.kind === 'error' ? 'alert' : 'status'}
      data-kind={toast.kind}
      className={`pointer-events-auto flex w-80 max-w-full items-start gap-2 rounded-card border px-3 py-2.5 text-sm shadow-lg ${colours}`}
    >
      <Icon className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
      <span className="flex-1 break-words">
        {toast.link ? (
          <Link to={toast.link} className="underline hover:no-underline" onClick={() => onClose(toast.id)}>
            {toast.message}
          </Link>
        ) : (
          toast.message
        )}
      </span>
      <button type="button" className="shrink-0 opacity-70 hover:opacity-100" aria-label="Close notification" onClick={() => onClose(toast.id)}>
        <X className="h-4 w-4" aria-hidden />
      </button>
    </div>
  );
}

/**
 * Notices in the bottom-right corner: green for success, red for errors.
 * It sits inside the router, since a notice may link to a screen.
 */
export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const nextId = useRef(1);

  const close = useCallback((id: number) => setToasts((all) => all.filter((t) => t.id !== id)), []);
  const push = useCallback((kind: ToastKind, message: string, link?: string) => {
    const id = nextId.current++;
    setToasts((all) => [...all, { id, kind, message, link }]);
  }, []);
  const api = useMemo<ToastApi>(
    () => ({ success: (m, link) => push('success', m, link), error: (m) => push('error', m) }),
    [push],
  );

  return (
    <ToastContext.Provider value={api}>
      {children}
      <div aria-live="polite" className="pointer-events-none fixed right-4 bottom-4 z-[60] flex flex-col items-end gap-2">
        {toasts.map((t) => (
          <ToastItem key={t.id} toast={t} onClose={close} />
        ))}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error('useToast outside ToastProvider');
  return api;
}
