interface SwitchProps {
  id: string;
  label: string;
  checked: boolean;
  onChange(checked: boolean): void;
}

/** An on/off switch: a button with the switch role, named by its visible label. */
export function Switch({ id, label, checked, onChange }: SwitchProps) {
  return (
    <span className="inline-flex items-center gap-2 text-sm text-fg">
      <button
        id={id}
        type="button"
        role="switch"
        aria-checked={checked}
        onClick={() => onChange(!checked)}
        className={`relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors ${checked ? 'bg-accent' : 'bg-border'}`}
      >
        <span className={`inline-block h-4 w-4 rounded-full bg-fg transition-transform ${checked ? 'translate-x-4.5' : 'translate-x-0.5'}`} />
      </button>
      <label htmlFor={id} className="cursor-pointer select-none">
        {label}
      </label>
    </span>
  );
}
