import { useI18n } from "../i18n";
import { kindLabel, type Preview, type Span } from "./model";
import "./ai.css";

const ROLE_KEYS: Readonly<Record<string, string>> = {
  system: "ai.preview.roleSystem", user: "ai.preview.roleUser", assistant: "ai.preview.roleAssistant",
};

/** A message's text with its redaction spans as buttons; overlapping spans after the first are skipped. */
function SpannedText({ text, spans, selected, onSelect }: {
  text: string; spans: readonly Span[]; selected: string | null; onSelect?: (id: string | null) => void;
}) {
  const nodes = [];
  let at = 0;
  for (const s of [...spans].sort((a, b) => a.start - b.start)) {
    const start = Math.max(0, Math.min(s.start, text.length));
    const end = Math.max(start, Math.min(s.end, text.length));
    if (start < at || end === start) continue;
    if (start > at) nodes.push(<span key={`t${at}`}>{text.slice(at, start)}</span>);
    nodes.push(
      <button key={s.id} type="button" className="ai-span" data-tip={kindLabel(s.rule)} aria-pressed={selected === s.id}
        disabled={!onSelect} onClick={() => onSelect?.(selected === s.id ? null : s.id)}>
        {text.slice(start, end)}
      </button>,
    );
    at = end;
  }
  if (at < text.length) nodes.push(<span key={`t${at}`}>{text.slice(at)}</span>);
  return <pre className="ai-preview-text">{nodes}</pre>;
}

export function PreviewBody({ preview, selected = null, onSelect, onReveal, requireRedaction = false }: {
  preview: Preview;
  selected?: string | null;
  onSelect?: (id: string | null) => void;
  onReveal?: (spanId: string) => void;
  requireRedaction?: boolean;
}) {
  const { t } = useI18n();
  const span = preview.spans.find((s) => s.id === selected);
  const notices = [...preview.notices];
  if (!preview.vaultChecked && !preview.noticeCodes.includes("vault_locked")) notices.push(t("ai.preview.vaultLocked"));
  return (
    <div className="ai-preview-body">
      {span && (
        <p>
          {t("ai.preview.reason", { rule: kindLabel(span.rule) })}
          {span.canUnhide && !requireRedaction && onReveal && (
            <> <button type="button" onClick={() => onReveal(span.id)}>{t("ai.preview.notSecret")}</button></>
          )}
        </p>
      )}
      {notices.map((n, i) => <p key={i} className="ai-note">{n}</p>)}
      <p>{t("ai.preview.target", { host: preview.endpointHost, model: preview.model !== "" ? preview.model : t("ai.preview.modelUnset") })}</p>
      {preview.messages.map((m, i) => (
        <section key={i}>
          <h4>{t(ROLE_KEYS[m.role] ?? "ai.preview.roleUser")}</h4>
          <SpannedText text={m.text} spans={preview.spans.filter((s) => s.messageIndex === i)} selected={selected} onSelect={onSelect} />
        </section>
      ))}
    </div>
  );
}
