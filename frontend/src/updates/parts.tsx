import { useI18n } from "../i18n";
import { errorText, parseNotes, type Inline } from "./model";
import "./updates.css";

/** A failure text: the server-unreachable text with the raw one under "Details" for network failures. */
export function UpdateError({ raw, errorKind }: { readonly raw: string | undefined; readonly errorKind?: string }) {
  const { t } = useI18n();
  const shown = errorText(raw, errorKind);
  if (shown.kind === "plain") return <span>{shown.key ? t(shown.key) : shown.text}</span>;
  return (
    <span>
      {t("update.updateFlow.serverUnreachable")}
      <details className="update-details">
        <summary>{t("common.settings.moreDetails")}</summary>
        <code className="update-mono">{shown.raw}</code>
      </details>
    </span>
  );
}

function Inlines({ parts }: { readonly parts: readonly Inline[] }) {
  return (
    <>
      {parts.map((p, n) =>
        p.kind === "bold" ? <strong key={n}>{p.text}</strong> : p.kind === "code" ? <code key={n}>{p.text}</code> : <span key={n}>{p.text}</span>,
      )}
    </>
  );
}

/** Release notes as plain blocks: headings, lists, paragraphs and code; links stay text. */
export function ReleaseNotes({ notes }: { readonly notes: string }) {
  const { t } = useI18n();
  const blocks = parseNotes(notes);
  return (
    <div className="update-notes" role="region" tabIndex={0} aria-label={t("update.releaseNotes.heading")}>
      {blocks.map((b, n) => {
        switch (b.kind) {
          case "code": return <pre key={n}>{b.text}</pre>;
          case "heading": {
            const Tag = `h${b.level + 3}` as "h4" | "h5" | "h6";
            return <Tag key={n}><Inlines parts={b.inline} /></Tag>;
          }
          case "list": return <ul key={n}>{b.items.map((item, i) => <li key={i}><Inlines parts={item} /></li>)}</ul>;
          default: return <p key={n}><Inlines parts={b.inline} /></p>;
        }
      })}
    </div>
  );
}
