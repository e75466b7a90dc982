import { Loader2 } from 'lucide-react';

export function Spinner({ label = 'Loading', className = '' }: { label?: string; className?: string }) {
  return (
    <div role="status" aria-label={label} className={`flex items-center justify-center p-8 text-accent ${className}`}>
      <Loader2 className="h-8 w-8 animate-spin" aria-hidden />
    </div>
  );
}

export function FullPageSpinner() {
  return (
    <div className="flex min-h-screen items-center justify-center bg-canvas">
      <Spinner label="Checking session" />
    </div>
  );
}
