import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import "./logs.css";

export interface PickerOption {
  readonly value: string;
  readonly label: string;
  readonly hint?: string;
  readonly count?: number;
}

export interface MultiPickerProps {
  readonly label: string;
  readonly options: readonly PickerOption[];
  readonly chosen: readonly string[];
  readonly onChange: (chosen: string[]) => void;
}

/** Above this many options the list gets a find field. */
const FIND_FROM = 8;

/** A button that summarises a choice of several values and opens a checklist. */
export function MultiPicker({ label, options, chosen, onChange }: MultiPickerProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const [find, setFind] = useState("");
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open]);

  const summary =
    chosen.length === 0 ? t("logs.auditViewModel.pickAll")
    : chosen.length === 1 ? (options.find((o) => o.value === chosen[0])?.label ?? chosen[0]!)
    : t("logs.auditViewModel.pickedCount", { unit: label, count: chosen.length });
  const needle = find.trim().toLowerCase();
  const shown = needle
    ? options.filter((o) => `${o.label} ${o.hint ?? ""} ${o.value}`.toLowerCase().includes(needle))
    : options;
  const toggle = (value: string) =>
    onChange(chosen.includes(value) ? chosen.filter((v) => v !== value) : [...chosen, value]);

  return (
    <div className="logs-picker" ref={box}>
      <button type="button" className="button logs-picker-button" aria-expanded={open}
        onClick={() => setOpen(!open)}>
        <span className="logs-picker-label">{label}</span> {summary}
      </button>
      {open && (
        <div className="logs-picker-list" role="group" aria-label={label}>
          {options.length > FIND_FROM && (
            <input className="field" type="search" aria-label={t("logs.audit.pickFind")} placeholder={t("logs.audit.pickFind")}
              value={find} onChange={(e) => setFind(e.target.value)} />
          )}
          {shown.map((o) => (
            <label key={o.value} className="logs-picker-item">
              <input type="checkbox" checked={chosen.includes(o.value)} onChange={() => toggle(o.value)} />
              <span>{o.label}</span>
              {o.hint && <small className="logs-muted">{o.hint}</small>}
              {o.count !== undefined && <small className="logs-muted logs-picker-count">{o.count}</small>}
            </label>
          ))}
        </div>
      )}
    </div>
  );
}
