import { useEffect, useState, type ReactNode } from "react";
import { useI18n } from "../i18n";
import "./settingsPanes.css";

export function Switch({ checked, onChange, label }: { checked: boolean; onChange: (on: boolean) => void; label: string }) {
  return (
    <label className="sp-switch">
      <input type="checkbox" role="switch" aria-label={label} checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span className="sp-switch-track" aria-hidden="true" />
    </label>
  );
}

export interface Choice {
  readonly value: string;
  readonly label: string;
}

export function Select({ value, choices, onChange, label }: { value: string; choices: readonly Choice[]; onChange: (value: string) => void; label: string }) {
  return (
    <select className="sp-select" aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      {choices.map((c) => (
        <option key={c.value} value={c.value}>{c.label}</option>
      ))}
    </select>
  );
}

export interface NumberFieldProps {
  readonly value: number;
  readonly min: number;
  readonly max?: number;
  readonly unit?: string;
  readonly label: string;
  readonly onChange: (value: number) => void;
}

/**
 * A number entry committed with Enter or on leaving the field: clamped to its
 * bounds, and back to the current value when it is empty or not a number. The
 * arrow keys step by 1, by 10 with Shift.
 */
export function NumberField({ value, min, max = Number.POSITIVE_INFINITY, unit, label, onChange }: NumberFieldProps) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const clamp = (n: number) => Math.min(max, Math.max(min, n));
  const put = (n: number) => {
    setText(String(n));
    if (n !== value) onChange(n);
  };
  const commit = () => {
    const n = text.trim() === "" ? Number.NaN : Number(text);
    if (!Number.isFinite(n)) setText(String(value));
    else put(clamp(n));
  };
  return (
    <span className="sp-number">
      <input
        type="text"
        inputMode="numeric"
        aria-label={label}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            commit();
          } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
            e.preventDefault();
            const typed = Number(text);
            const base = text.trim() !== "" && Number.isFinite(typed) ? typed : value;
            put(clamp(base + (e.key === "ArrowUp" ? 1 : -1) * (e.shiftKey ? 10 : 1)));
          }
        }}
      />
      {unit && <span className="sp-unit">{unit}</span>}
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
    <span className="sp-folder">
      <span className={path === "" ? "sp-folder-path sp-placeholder" : "sp-folder-path sp-mono"}>{path === "" ? placeholder : path}</span>
      <Button onClick={onChoose}>{t("settings.panes.folder.change")}</Button>
      <Button onClick={onDefault} disabled={path === ""}>{t("settings.panes.folder.default")}</Button>
      {extra}
    </span>
  );
}
