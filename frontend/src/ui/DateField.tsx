import { useEffect, useState } from "react";
import { useI18n } from "../i18n";

/** "2026-12-28", "2026.12.28", "2026. 12. 28.", "2026/12/28", "2026년 12월 28일" → "2026-12-28"; "" for an empty text; null otherwise. */
export function parseDay(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === "") return "";
  const m = /^(\d{4})\s*(?:[-./]|년)\s*(\d{1,2})\s*(?:[-./]|월)\s*(\d{1,2})\s*[.일]?$/.exec(trimmed);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(y, mo - 1, d);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
  return `${m[1]}-${String(mo).padStart(2, "0")}-${String(d).padStart(2, "0")}`;
}

export interface DateFieldProps {
  readonly label: string;
  /** YYYY-MM-DD, or "" for none. */
  readonly value: string;
  readonly onChange: (value: string) => void;
  readonly className?: string;
}

/**
 * A day typed as text in the program's own date form. The engine's date input
 * shows the system's locale form (12/28/2026) whatever the interface language.
 */
export function DateField({ label, value, onChange, className }: DateFieldProps) {
  const { t } = useI18n();
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  const parsed = parseDay(text);
  const commit = () => {
    if (parsed === null) return;
    setText(parsed);
    if (parsed !== value) onChange(parsed);
  };
  return (
    <input className={`field date-field ${className ?? ""}`} type="text" inputMode="numeric" aria-label={label}
      placeholder={t("common.dateField.placeholder")} data-tip={t("common.dateField.hint")} aria-invalid={parsed === null}
      value={text} onChange={(e) => setText(e.target.value)} onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter" && !e.nativeEvent.isComposing) commit();
        if (e.key === "Escape" && text !== value) {
          e.stopPropagation();
          setText(value);
        }
      }} />
  );
}
