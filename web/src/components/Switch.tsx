interface SwitchProps {
  id: string;
  label: string;
  checked: boolean;
  onChange(checked: boolean): void;
}

/** An on/off switch: a checkbox with the switch role and a visible label. */
export function Switch({ id, label, checked, onChange }: SwitchProps) {
  return (
    <label htmlFor={id} className="inline-flex cursor-pointer items-center gap-2 text-sm text-fg select-none">
      <span className="relative inline-flex">
        <input
          id={id}
          type="checkbox"
          role="switch"
          aria-checked={checked}
          className="peer sr-only"
          checked={checked}
          onChange={(e) => onChange(e.target.checked)}
        />
        <span className="h-5 w-9 rounded-full bg-border transition-colors peer-checked:bg-accent peer-focus-visible:ring-2 peer-focus-visible:ring-accent peer-focus-visible:ring-offset-2 peer-focus-visible:ring-offset-canvas" />
        <span className="absolute top-0.5 left-0.5 h-4 w-4 rounded-full bg-fg transition-transform peer-checked:translate-x-4" />
      </span>
      {label}
    </label>
  );
}
