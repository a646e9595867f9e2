/*
 * One switch of what a question carries. Its state is shown by a check box
 * and by words, not by weight alone, so an unsent screen is seen before asking.
 */
import { useI18n } from "../i18n";
import "./ai.css";

export function ContextChip({ label, on, lock, tip, blocked, onToggle }: {
  label: string; on: boolean; lock: string | null; tip: string; blocked: boolean; onToggle: () => void;
}) {
  const { t } = useI18n();
  return (
    <button type="button" role="switch" className="ai-context-chip" aria-checked={on} aria-label={label} disabled={lock !== null}
      data-tip={lock ?? tip} onClick={onToggle}>
      <span className="ai-chip-box" aria-hidden="true">{on ? "\u2713" : ""}</span>
      {blocked ? "🔒 " : ""}{label}
      <span className="ai-chip-state">{t(on ? "ai.panel.chipSent" : "ai.panel.chipNotSent")}</span>
    </button>
  );
}
