/*
 * Pieces every approval card shows the same way: the command with its hidden
 * characters and guard marks, the line diff of an edit, the risk strip and
 * the line of keys under the buttons.
 */
import { useMemo, type ReactElement, type ReactNode } from "react";
import { diffLines } from "../../diff/lineDiff";
import { useI18n } from "../../i18n";
import { charClass, codePoint, guardMarks, hiddenName, isHidden, type Badge, type Mark, type RiskLevel } from "./card";
import type { Obj } from "./model";
import "./agent.css";

function CommandLine({ line, offset, marks }: { line: string; offset: number; marks: readonly Mark[] }) {
  const { t } = useI18n();
  const out: ReactElement[] = [];
  let i = offset;
  for (const ch of line) {
    const c = ch.codePointAt(0)!;
    const k = charClass(c);
    const mark = marks.find((m) => i >= m.start && i < m.end);
    const cls = mark ? `agent-mark-${mark.level}` : undefined;
    if (isHidden(k)) {
      const name = hiddenName(c);
      const label = "literal" in name ? name.literal : t(name.key);
      out.push(<span key={i} className="agent-chip agent-chip-hidden" data-tip={`${label} ${codePoint(c)}`}>{codePoint(c)}</span>);
    } else if (k === "foreign") {
      out.push(<span key={i} className={cls}>{ch}</span>);
      out.push(<span key={`${i}c`} className="agent-chip" data-tip={t("agent.command.nonLatin")}>{codePoint(c)}</span>);
    } else {
      out.push(<span key={i} className={cls}>{ch}</span>);
    }
    i += ch.length;
  }
  return <>{out}</>;
}

export function CommandView({ command, card }: { command: string; card: Obj }) {
  const marks = useMemo(() => guardMarks(command, card), [command, card]);
  const lines = command.split("\n");
  let offset = 0;
  return (
    <ol className={`agent-command${lines.length > 1 ? " agent-command-numbered" : ""}`} data-testid="agent-command">
      {lines.map((line, n) => {
        const start = offset;
        offset += line.length + 1;
        return <li key={n}><code><CommandLine line={line} offset={start} marks={marks} /></code></li>;
      })}
    </ol>
  );
}

export function LineDiff({ from, to }: { from: string; to: string }) {
  const { t } = useI18n();
  const result = diffLines(from.split("\n"), to.split("\n"));
  if (!result || result.identical) return <p className="agent-muted">{t("agent.approval.noChange")}</p>;
  const rows: string[] = [];
  for (const r of result.rows) {
    if (r.kind === "del" || r.kind === "change") rows.push(`- ${r.left}`);
    if (r.kind === "add" || r.kind === "change") rows.push(`+ ${r.right}`);
  }
  return <pre className="agent-diff" data-testid="agent-diff">{rows.join("\n")}</pre>;
}

/** A card's facts as labelled values; a pair wraps as a whole, a long value within itself. */
export function CardFacts({ facts }: { facts: readonly (readonly [string, ReactNode])[] }) {
  return (
    <dl className="agent-facts">
      {facts.map(([label, value]) => <div key={label}><dt>{label}</dt><dd>{value}</dd></div>)}
    </dl>
  );
}

/** The risk level's words and badges, or the guard's verdict when nothing stands out. */
export function RiskStrip({ editing, level, action, badges }: { editing: boolean; level: RiskLevel; action: string; badges: readonly Badge[] }) {
  const { t } = useI18n();
  return (
    <div className="agent-risk-strip">
      {editing ? t("agent.copy.editingNote") : level === "none" ? (
        <>{t("agent.copy.noRiskLine")} {action === "allow" ? t("agent.riskStrip.guardPass") : t("agent.riskStrip.guardAction", { action })}</>
      ) : (
        <>
          <strong>{level === "high" ? t("agent.copy.riskHigh") : t("agent.copy.riskCaution")}</strong>
          {badges.map((b, n) => <span key={n} className={`agent-badge agent-badge-${b.level}`} data-tip={b.tip}>{b.literal ? b.key : t(b.key)}</span>)}
        </>
      )}
    </div>
  );
}

const isApple = () => typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);

/** The keys of a card: what Esc and Ctrl+Enter do, that Enter alone does not approve, and the way to deny with a note. */
export function KeyHints({ esc, approve, note, onNote }: { esc: string; approve: string; note: string; onNote: () => void }) {
  const { t } = useI18n();
  return (
    <p className="agent-keys agent-muted">
      <kbd>Esc</kbd> {esc} · <kbd>{isApple() ? "Cmd+Enter" : "Ctrl+Enter"}</kbd> {approve} · {t("agent.copy.keysEnterNote")}{" "}
      <button type="button" className="agent-link" onClick={onNote}>{note}</button>
    </p>
  );
}
