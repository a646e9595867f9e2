import { useEffect, useState, type ReactNode } from "react";
import { useI18n } from "../i18n";
import { Dropdown } from "../ui/Dropdown";
import "./controls.css";

/*
 * The controls of the settings rows: switch, select, segmented choice, number
 * field, button and folder control, and the pure rules of number entry.
 */

/** A choice of a select or segmented control: a message key or a fixed label. */
export interface Choice {
  readonly value: string;
  readonly labelKey?: string;
  readonly label?: string;
}

/** The shown label of a choice. */
export function useChoiceLabel(): (choice: Choice) => string {
  const { t } = useI18n();
  return (choice) => (choice.labelKey ? t(choice.labelKey) : (choice.label ?? choice.value));
}

export interface SwitchProps {
  readonly checked: boolean;
  readonly onChange: (on: boolean) => void;
  readonly label: string;
  readonly disabled?: boolean;
}

export function Switch({ checked, onChange, label, disabled }: SwitchProps) {
  // A span, not a label: rows often wrap the switch in a label of their own.
  return (
    <span className="sc-switch">
      <input type="checkbox" role="switch" aria-label={label} checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span className="sc-switch-track" aria-hidden="true" />
    </span>
  );
}

export interface SelectProps {
  readonly value: string;
  readonly choices: readonly Choice[];
  readonly onChange: (value: string) => void;
  readonly label: string;
  readonly disabled?: boolean;
}

export function Select({ value, choices, onChange, label, disabled }: SelectProps) {
  const labelOf = useChoiceLabel();
  return (
    <Dropdown className="sc-select" aria-label={label} value={value} disabled={disabled} onChange={onChange}
      options={choices.map((c) => ({ value: c.value, label: labelOf(c) }))} />
  );
}

export function Segmented({ value, choices, onChange, label, disabled }: SelectProps) {
  const labelOf = useChoiceLabel();
  return (
    <div className="sc-segmented" role="group" aria-label={label}>
      {choices.map((c) => (
        <button
          key={c.value}
          type="button"
          className={`sc-segment${c.value === value ? " sc-segment-on" : ""}`}
          aria-pressed={c.value === value}
          disabled={disabled}
          onClick={() => onChange(c.value)}
        >
          {labelOf(c)}
        </button>
      ))}
    </div>
  );
}

// ---- number entry ----

/** The number a typed text means, or NaN: blank and non-numeric texts mean nothing. */
function typed(text: string, whole: boolean): number {
  const n = text.trim() === "" ? Number.NaN : Number(text);
  return whole ? Math.round(n) : n;
}

/** While typing: a finite number inside the bounds is stored at once; anything else waits. */
export function numberWhileTyping(text: string, min: number, max: number, whole = false): number | null {
  const n = typed(text, whole);
  return Number.isFinite(n) && n >= min && n <= max ? n : null;
}

/** On leaving the field or Enter: null restores the stored value, a number out of range is clamped. */
export function numberOnCommit(text: string, min: number, max: number, whole = false): number | null {
  const n = typed(text, whole);
  return Number.isFinite(n) ? Math.min(max, Math.max(min, n)) : null;
}

/** An arrow key: one step up or down (ten with Shift), clamped. */
export function numberStep(value: number, step: number, up: boolean, shift: boolean, min: number, max: number): number {
  const next = value + (up ? 1 : -1) * step * (shift ? 10 : 1);
  // Steps such as 0.05 add binary noise; keep the precision of the step.
  const decimals = (String(step).split(".")[1] ?? "").length;
  const rounded = Number(next.toFixed(decimals));
  return Math.min(max, Math.max(min, rounded));
}

export interface NumberFieldProps {
  readonly value: number;
  readonly min: number;
  readonly max?: number;
  readonly step?: number;
  readonly unit?: string;
  readonly onChange: (value: number) => void;
  readonly label: string;
  readonly disabled?: boolean;
  /** Typed numbers are rounded to whole ones before they are stored. */
  readonly whole?: boolean;
  /** A native number input, with the platform's spin buttons. */
  readonly spinButtons?: boolean;
}

/**
 * A number entry: a valid number inside the bounds is stored as it is typed;
 * leaving the field or Enter restores a text that means nothing and clamps one
 * out of range; the arrow keys step.
 */
export function NumberField({
  value, min, max = Number.POSITIVE_INFINITY, step = 1, unit, onChange, label, disabled, whole = false, spinButtons = false,
}: NumberFieldProps) {
  const [text, setText] = useState(String(value));
  const [editing, setEditing] = useState(false);
  // While the user types, a stored value that changes does not overwrite the text.
  useEffect(() => {
    if (!editing) setText(String(value));
  }, [value, editing]);

  const put = (n: number) => {
    setText(String(n));
    if (n !== value) onChange(n);
  };
  const commit = () => {
    setEditing(false);
    const n = numberOnCommit(text, min, max, whole);
    if (n === null) setText(String(value));
    else put(n);
  };

  return (
    <span className="sc-number">
      <input
        type={spinButtons ? "number" : "text"}
        inputMode={whole ? "numeric" : "decimal"}
        min={spinButtons ? min : undefined}
        max={spinButtons && Number.isFinite(max) ? max : undefined}
        step={spinButtons ? step : undefined}
        aria-label={label}
        value={text}
        disabled={disabled}
        onFocus={() => setEditing(true)}
        onBlur={commit}
        onChange={(e) => {
          setEditing(true);
          setText(e.target.value);
          const n = numberWhileTyping(e.target.value, min, max, whole);
          if (n !== null && n !== value) onChange(n);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            commit();
          } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
            e.preventDefault();
            const base = numberWhileTyping(text, min, max, whole) ?? value;
            put(numberStep(base, step, e.key === "ArrowUp", e.shiftKey, min, max));
          }
        }}
      />
      {unit && <span className="sc-unit">{unit}</span>}
    </span>
  );
}

export function Button({ children, onClick, disabled }: { children: ReactNode; onClick: () => void; disabled?: boolean }) {
  return (
    <button type="button" className="button" disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

export interface FolderControlProps {
  readonly path: string;
  readonly placeholder: string;
  readonly onChoose: () => void;
  readonly onDefault: () => void;
  readonly extra?: ReactNode;
}

/** A read-only folder path with Change and Default buttons. */
export function FolderControl({ path, placeholder, onChoose, onDefault, extra }: FolderControlProps) {
  const { t } = useI18n();
  return (
    <span className="sc-folder">
      <span className={path === "" ? "sc-folder-path sc-placeholder" : "sc-folder-path sc-mono"}>{path === "" ? placeholder : path}</span>
      <Button onClick={onChoose}>{t("settings.panes.folder.change")}</Button>
      <Button onClick={onDefault} disabled={path === ""}>{t("settings.panes.folder.default")}</Button>
      {extra}
    </span>
  );
}
