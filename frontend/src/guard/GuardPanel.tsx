/* The body of a guard decision: server, command, matched rules and the user's choices. */
import { useI18n } from "../i18n";
import { Icon } from "../ui/Icon";
import type { DialogChoices } from "./answers";
import { commandRows, maskForDisplay } from "./display";
import type { DialogKind } from "./gate";
import {
  actionLabels, actionTone, gradeLabels, gradeWord, lineMethodLabels, ruleSourceLabels, severityLabels, snoozeOffered,
  sortHits, SNOOZE_MINUTES, typeGuide, type GuardDecision, type GuardHit, type GuardVerdict, type LineMethod,
} from "./model";
import { Dropdown } from "../ui/Dropdown";
import "./guard.css";

const LINES_LISTED = 12;

function HitLines({ hit }: { hit: GuardHit }) {
  const { t } = useI18n();
  const lines = hit.lines ?? [];
  if (lines.length > 1) {
    const listed = lines.slice(0, LINES_LISTED).join(", ") + (lines.length > LINES_LISTED ? "…" : "");
    return <span className="guard-hit-lines">{t("guard.dialog.lineNumbers", { lines: listed })}</span>;
  }
  const one = lines[0] ?? hit.line;
  return typeof one === "number" ? <span className="guard-hit-lines">{t("guard.dialog.lineNumber", { line: one })}</span> : null;
}

export function GuardHitList({ hits }: { hits: readonly GuardHit[] }) {
  const { t } = useI18n();
  return (
    <ul className="guard-hits" aria-label={t("guard.dialog.hitsLabel")}>
      {sortHits(hits).map((hit, i) => (
        <li key={`${hit.ruleId}-${i}`}>
          <span className={`badge guard-tone-${hit.severity === "caution" ? "neutral" : "warning"}`}>{severityLabels[hit.severity]}</span>{" "}
          <b>{hit.name}</b> <code>{hit.ruleId}</code> <HitLines hit={hit} />
          {hit.source !== "builtin" && <span className="guard-hit-source"> ({ruleSourceLabels[hit.source]})</span>}
          {hit.message && <div className="guard-hit-message">{hit.message}</div>}
        </li>
      ))}
    </ul>
  );
}

export function CommandRows({ decision, command }: { decision: GuardDecision; command: string }) {
  const { t } = useI18n();
  const source = decision.commandMasked !== "" ? decision.commandMasked : maskForDisplay(command);
  const { rows, left, total } = commandRows(source, decision.verdict.hits);
  return (
    <div className="guard-command" role="group" aria-label={t("guard.dialog.commandLabel")}>
      {rows.map((row) => (
        <div key={row.number ?? 0} className={`guard-command-row${row.risky ? " guard-command-risky" : ""}`}>
          {row.number !== null && <span className="guard-command-number">{row.number}</span>}
          <code>{row.text}</code>
          {row.risky && <span className="badge guard-tone-warning">{t("guard.dialog.lineDanger")}</span>}
        </div>
      ))}
      {left > 0 && <div className="guard-command-more">{t("guard.dialog.moreLines", { more: left, total })}</div>}
    </div>
  );
}

export interface GuardPanelProps {
  readonly decision: GuardDecision;
  readonly kind: DialogKind;
  readonly command: string;
  readonly method: LineMethod | null;
  readonly local: boolean;
  readonly choices: DialogChoices;
  readonly onChoices: (choices: DialogChoices) => void;
  readonly error: string | null;
  readonly hideCommand?: boolean;
}

// The sentence that says what kept the check from reading the line whole.
function unparsedKey(doubt: GuardVerdict["doubt"]): string {
  switch (doubt) {
    case "input": return "guard.dialog.unparsedInput";
    case "pattern": return "guard.dialog.unparsedPattern";
    case "code": return "guard.dialog.unparsedCode";
    case "unclosed": return "guard.dialog.unparsedUnclosed";
    default: return "guard.dialog.unparsed";
  }
}

function adminBlockHit(hits: readonly GuardHit[]): GuardHit | undefined {
  return hits.find((h) => h.source === "admin" && h.action === "block");
}

export function GuardPanel({ decision, kind, command, method, local, choices, onChoices, error, hideCommand }: GuardPanelProps) {
  const { t } = useI18n();
  const { verdict } = decision;
  const action = verdict.action;
  const grade = verdict.grade;
  const target = decision.typedTarget ?? decision.serverName;
  const asking = action === "confirm" || action === "typeName";
  const snooze = snoozeOffered(decision, action);
  const admin = adminBlockHit(verdict.hits);
  const live = `${t(action === "block" ? "guard.dialog.liveBlocked" : "guard.dialog.liveRisky")}: ${verdict.hits.map((h) => h.name).join(", ")}`;
  const suggest = decision.suggestGrade
    ? [
      t(local ? "guard.dialog.suggestLocal" : "guard.dialog.suggestServer"),
      decision.suggestGrade.nameLooksProd ? t(local ? "guard.dialog.looksProdLocal" : "guard.dialog.looksProdServer") : null,
      t(local ? "guard.dialog.editHintLocal" : "guard.dialog.editHintServer"),
    ].filter(Boolean).join(" ")
    : null;
  return (
    <div className="guard-panel">
      <span className="visually-hidden" aria-live="assertive">{live}</span>
      <div className="guard-server">
        <span className="guard-grade" aria-label={t("guard.dialog.gradeAria", { grade: gradeLabels[grade] ?? grade })}>
          <Icon name={grade === "prod" ? "warning" : "shield"} size={14} />
          <span className="badge">{gradeWord(grade)}</span>
        </span>
        <b className="guard-server-name">{decision.serverName}</b>
        <span className={`badge guard-tone-${actionTone(action)}`}>{actionLabels[action]}</span>
      </div>
      {!hideCommand && <CommandRows decision={decision} command={command} />}
      {kind === "uncertain" && <p>{t("guard.dialog.uncertainReason")}</p>}
      {verdict.hits.length > 0 && <GuardHitList hits={verdict.hits} />}
      {action === "block" && (
        <p className="guard-block-note">
          {verdict.reason === "prodBlock" ? t("guard.dialog.blockProd")
            : admin ? t("guard.dialog.adminBlock", { ruleId: admin.ruleId, message: admin.message ? ` ${admin.message}` : "" })
            : t("guard.dialog.blockRule")}
        </p>
      )}
      {verdict.unparseable && action !== "block" && <p>{t(unparsedKey(verdict.doubt))}</p>}
      {action === "typeName" && (
        <div className="guard-type">
          <p>{typeGuide(target, /^\d+$/.test(target) && decision.serverName === "", local)}</p>
          <input
            type="text"
            className="guard-type-input"
            aria-label={typeGuide(target, /^\d+$/.test(target) && decision.serverName === "", local)}
            placeholder={target}
            autoComplete="off"
            spellCheck={false}
            value={choices.typed}
            onChange={(e) => onChoices({ ...choices, typed: e.target.value })}
          />
          <small>{t("guard.dialog.typeHint")}</small>
        </div>
      )}
      {asking && (decision.allowException || snooze) && (
        <div className="guard-choices">
          {snooze && (
            <label className="guard-choice">
              <input type="checkbox" checked={choices.snooze} onChange={(e) => onChoices({ ...choices, snooze: e.target.checked })} />
              {t("guard.dialog.snoozeLabel")}
              <Dropdown
                aria-label={t("guard.dialog.snoozeDuration")}
                disabled={!choices.snooze}
                value={String(choices.snoozeMinutes)}
                onChange={(m) => onChoices({ ...choices, snoozeMinutes: Number(m) })}
                options={SNOOZE_MINUTES.map((m) => ({ value: String(m), label: t("guard.dialog.snoozeMinutes", { minutes: m }) }))}
              />
            </label>
          )}
          {decision.allowException && (
            <label className="guard-choice">
              <input type="checkbox" checked={choices.exception} onChange={(e) => onChoices({ ...choices, exception: e.target.checked })} />
              {t(local ? "guard.dialog.exceptionLocal" : "guard.dialog.exceptionServer")}
              <small className="guard-choice-hint">{t("guard.dialog.exceptionHint")}</small>
            </label>
          )}
        </div>
      )}
      {suggest && <p className="guard-suggest">{suggest}</p>}
      {error && <p className="guard-error" role="alert">{error}</p>}
      {method && <p className="guard-method">{t("guard.dialog.method", { method: lineMethodLabels[method] })}</p>}
      {asking && <p className="guard-cancel-hint">{t(kind === "chunk" ? "guard.dialog.cancelHintPaste" : "guard.dialog.cancelHint")}</p>}
    </div>
  );
}
