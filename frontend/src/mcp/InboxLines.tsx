/*
 * The inbox's short lines: a waiting request collapsed to one line (it can
 * only be opened, never approved) and the recently closed requests.
 */
import { GRADE_SHORT } from "../ai/agent/model";
import { useI18n } from "../i18n";
import { closedText, toolLabel } from "./cardModel";
import { countdown, guardText, isObj, type Obj } from "./model";
import "../ai/agent/agent.css";
import "./mcp.css";

const str = (v: unknown): string => (typeof v === "string" ? v : "");

function serverWords(item: Obj): string {
  const server = isObj(item.server) ? item.server : null;
  return server ? [guardText(str(server.name)), str(server.alias)].filter((w) => w !== "").join(" ") : "";
}

/** The countdown of an item, or "No expiry" for one without. */
function Countdown({ expiresAt, now }: { expiresAt: unknown; now: number }) {
  const { t } = useI18n();
  if (typeof expiresAt !== "number") return <span className="agent-muted">{t("mcp.model.noExpiry")}</span>;
  const c = countdown(expiresAt, now);
  return (
    <>
      <span className={`mcp-countdown-${c.level}`}>{c.text}</span>
      <span className="mcp-bar" aria-hidden="true"><span style={{ width: `${c.fraction * 100}%` }} /></span>
    </>
  );
}

export function CollapsedLine({ item, now, onPick }: { item: Obj; now: number; onPick: () => void }) {
  const { t } = useI18n();
  const builtin = item.source === "builtin";
  const pairing = item.tool === "pair";
  const tag = t(pairing ? "mcp.inbox.tagPairing" : builtin ? "mcp.inbox.tagBuiltin" : "mcp.inbox.tagExternal");
  const client = isObj(item.client) ? item.client : {};
  const name = pairing ? t("mcp.inbox.newConnection") : builtin ? t("mcp.inbox.builtinName") : guardText(str(client.displayName));
  const server = isObj(item.server) ? item.server : null;
  const grade = server ? str(server.grade) || "unset" : null;
  const where = serverWords(item);
  return (
    <button type="button" className="mcp-line" data-testid="mcp-line" onClick={onPick}
      aria-label={t("mcp.inbox.expand", { tag, name, server: where !== "" ? ` · ${where}` : "" })}>
      <span className="agent-badge">{tag}</span>
      <strong>{name}</strong>
      {typeof client.clientIdShort === "string" && <span className="agent-muted">{client.clientIdShort}</span>}
      {grade !== null && <span className={`agent-grade agent-grade-${grade}`}>{grade === "unset" ? t("mcp.inbox.gradeUnset") : GRADE_SHORT[grade] ?? grade}</span>}
      {where !== "" && <span>{where}</span>}
      <span>{toolLabel(item.tool)}{item.waitingPrevious === true && <> · {t("mcp.inbox.waitingPrevious")}</>}</span>
      <Countdown expiresAt={item.expiresAt} now={now} />
    </button>
  );
}

function runText(t: (key: string, args?: Record<string, unknown>) => string, run: Obj): string {
  if (run.state === "running") return t("mcp.inbox.running");
  if (run.timedOut === true) return t("mcp.inbox.runTimedOut");
  return typeof run.exitCode === "number" ? t("mcp.inbox.runEnded", { code: run.exitCode }) : t("mcp.inbox.runDone");
}

export function RecentClosed({ entries }: { entries: readonly Obj[] }) {
  const { t } = useI18n();
  if (entries.length === 0) return null;
  return (
    <section>
      <h4>{t("mcp.inbox.recentTitle")}</h4>
      <ul className="mcp-recent" data-testid="mcp-recent">
        {entries.map((e, n) => {
          const client = isObj(e.client) ? e.client : {};
          const closed = closedText(isObj(e.closed) ? e.closed.reason : null);
          const server = isObj(e.server) ? guardText(str(e.server.name)) : "";
          return (
            <li key={`${str(e.requestId)}-${n}`}>
              <span className="agent-badge">{t("mcp.inbox.tagExternal")}</span>
              <span>{str(client.displayName) !== "" ? guardText(str(client.displayName)) : t("mcp.inbox.externalAgent")}</span>
              {typeof client.clientIdShort === "string" && <span className="agent-muted">{client.clientIdShort}</span>}
              {server !== "" && <span>{server}</span>}
              <span>{toolLabel(e.tool)}</span>
              {closed.hint !== null && <span className="agent-muted">{closed.hint}</span>}
              <strong className={closed.success ? "mcp-closed-approved" : undefined}>{closed.text}</strong>
              {isObj(e.run) && <span data-run={str(e.run.state)}>{runText(t, e.run)}</span>}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
