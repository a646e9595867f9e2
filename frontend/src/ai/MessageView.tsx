import { useEffect, useMemo, useState } from "react";
import { useI18n } from "../i18n";
import { parseMarkdown } from "./markdown";
import { MarkdownBlocks } from "./Markdown";
import { errorActions, errorText, isLockedError, retryLabel, riskBesideBadge, riskText, targetWhere, type AiError, type ErrorAction, type GuardView } from "./model";
import { copyBlock, insertBlock, preCheck, type GuardChannels, type Outcome, type ReportChannels } from "./commands";
import type { Block, Message, StreamState } from "./store";
import type { Target } from "./target";
import "./ai.css";

/** What the hosting view (the panel or the inline bar) does for a message. */
export interface MessageHost {
  readonly target: Target | null;
  readonly guard: GuardChannels;
  readonly reports: ReportChannels;
  readonly retry: (messageId: string) => void;
  readonly errorAction: (action: ErrorAction) => void;
  readonly explain: (command: string) => void;
  readonly openLink: (href: string) => void;
  readonly copy: (text: string) => Promise<boolean>;
  readonly notify: (outcome: Outcome) => void;
}

const STATUS_KEYS: Readonly<Record<string, string>> = {
  cancelled: "ai.model.statusStopped", timeout: "ai.model.statusTimeout", policy: "ai.model.statusPolicy",
};

function ErrorAlert({ error, actions, retryKey, host, messageId }: {
  error: AiError; actions: readonly ErrorAction[]; retryKey: string; host: MessageHost; messageId: string;
}) {
  const { t } = useI18n();
  const label: Readonly<Record<ErrorAction, string>> = {
    retry: t(retryKey), recreate: t("ai.message.recreate"), unlock: t("ai.message.openVault"),
    masterSetup: t("ai.message.setMaster"), openSettings: t("common.connect.openSettings"),
  };
  return (
    <div role="alert" className="ai-error">
      {isLockedError(error) && <span aria-hidden="true">🔒 </span>}
      <span>{errorText(error)}</span>
      {actions.map((a) => (
        <button key={a} type="button" onClick={() => (a === "retry" || a === "recreate" ? host.retry(messageId) : host.errorAction(a))}>
          {label[a]}
        </button>
      ))}
    </div>
  );
}

function CommandBlock({ block, requestId, host }: { block: Block; requestId: string; host: MessageHost }) {
  const { t } = useI18n();
  const [guard, setGuard] = useState<GuardView | null>(null);
  const target = host.target?.sessionId ? host.target : null;
  const serverId = target?.serverId ?? null;
  useEffect(() => {
    setGuard(null);
    if (serverId === null) return undefined;
    let live = true;
    const timer = setTimeout(() => { void preCheck(host.guard, block.text, serverId).then((g) => live && setGuard(g)); }, 150);
    return () => { live = false; clearTimeout(timer); };
  }, [serverId, block.text, host.guard]);
  const production = target?.environment === "prod";
  const risk = guard ? riskText(guard, production) : "";
  const blocked = guard?.verdict === "block";
  const badge = guard && guard.verdict !== "allow"
    ? t(guard.verdict === "block" ? "ai.message.riskBlocked" : guard.verdict === "warn" ? "ai.message.riskWarn" : "ai.message.riskDanger")
    : null;
  const insertLabel = target ? t("ai.insertModel.insertLabelServer", { target: targetWhere(target.serverName, target.environment) }) : t("ai.message.insert");
  const insertTitle = !target ? t("ai.message.insertNeedTab") : blocked ? risk : t("ai.message.insertTitle");
  return (
    <div className={`ai-command${production ? " ai-prod" : ""}`}>
      <pre><code>{block.text}</code></pre>
      {block.hasRedactionMark && <p className="ai-note">{t("ai.message.maskedSlot")}</p>}
      {badge && guard && <p className="ai-risk"><span className="ai-badge">{badge}</span> {riskBesideBadge(guard, production)}</p>}
      {!badge && risk !== "" && <p className="ai-risk">{risk}</p>}
      <div className="ai-command-bar">
        {block.lines > 1 && <span>{t("ai.message.lines", { count: block.lines })}</span>}
        <button type="button" disabled={!target || blocked} data-tip={insertTitle}
          onClick={() => { void insertBlock(host.guard, host.reports, host.target, requestId, block).then(host.notify); }}>
          {insertLabel}
        </button>
        <button type="button" onClick={() => { void copyBlock(host.copy, host.reports, requestId, block).then(host.notify); }}>
          {t("common.action.copy")}
        </button>
        <button type="button" onClick={() => host.explain(block.text)}>{t("ai.message.explain")}</button>
      </div>
    </div>
  );
}

function AnswerBody({ stream, requestId, messageId, host }: { stream: StreamState; requestId: string; messageId: string; host: MessageHost }) {
  const { t } = useI18n();
  const ended = stream.status !== "queued" && stream.status !== "streaming";
  const blocks = useMemo(() => parseMarkdown(stream.text), [stream.text]);
  const listed = new Map((ended ? stream.blocks ?? [] : []).map((b) => [b.index, b]));
  const meta: string[] = [];
  if (ended && stream.status !== "ok") meta.push(t(STATUS_KEYS[stream.status] ?? "ai.model.statusError"));
  if (stream.truncatedByLimit) meta.push(t("ai.message.lengthLimit"));
  if (stream.usage) meta.push(t("ai.model.usage", { input: stream.usage.in, output: stream.usage.out }));
  const streamActions = stream.error ? errorActions(stream.error).filter((a) => a === "retry" || a === "openSettings") : [];
  return (
    <div className="ai-answer">
      {stream.status === "queued" && (
        <p className="ai-wait" aria-busy="true">
          {stream.queuePosition !== undefined ? t("ai.message.queuedAt", { position: stream.queuePosition }) : t("ai.message.queued")}
        </p>
      )}
      {stream.thinking !== "" && (
        <details open={!ended && stream.text === ""}>
          <summary>{t(ended ? "ai.message.thinkingSummary" : "ai.message.thinking")}</summary>
          <pre>{stream.thinking}</pre>
        </details>
      )}
      {stream.text !== "" && (
        <MarkdownBlocks blocks={blocks} onLink={host.openLink} code={(b) => {
          const listedBlock = listed.get(b.index);
          return listedBlock ? <CommandBlock block={listedBlock} requestId={requestId} host={host} /> : <pre><code>{b.text}</code></pre>;
        }} />
      )}
      {stream.status === "streaming" && stream.text === "" && stream.thinking === "" && (
        <p className="ai-wait" aria-busy="true">{t("ai.message.receiving")}</p>
      )}
      {stream.error && <ErrorAlert error={stream.error} actions={streamActions} retryKey={retryLabel(stream.error)} host={host} messageId={messageId} />}
      {ended && (meta.length > 0 || stream.status === "cancelled") && (
        <p className="ai-meta">
          {meta.join(" · ")}
          {stream.status === "cancelled" && (
            <> <button type="button" className="ai-link" onClick={() => host.retry(messageId)}>{t("ai.message.askAgain")}</button></>
          )}
        </p>
      )}
    </div>
  );
}

export function MessageView({ message, host }: { message: Message; host: MessageHost }) {
  if (message.role === "user") {
    return (
      <div className="ai-user">
        <p className="ai-bubble">{message.text}</p>
        <p className="ai-sent">{message.summary}</p>
      </div>
    );
  }
  if ("error" in message) {
    return <ErrorAlert error={message.error} actions={errorActions(message.error)} retryKey="ai.message.retryShort" host={host} messageId={message.id} />;
  }
  return <AnswerBody stream={message.stream} requestId={message.requestId} messageId={message.id} host={host} />;
}
