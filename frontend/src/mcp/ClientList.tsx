/*
 * The paired agents: one row a client with its warnings, connection, use,
 * expiry and scope, and the dialogs to change the scope, rename, renew the
 * secret, pair an expired one again and revoke one or all.
 */
import { useId, useState } from "react";
import { fmtAgo, fmtDate } from "../format/dates";
import { useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import { Icon } from "../ui/Icon";
import {
  clientMax, clientWarnings, guardText, isObj, nameProblem, nameProblemText, rowExpired, scopeSummary, shortClientId,
  type ClientRecord, type McpPolicyView, type ServerRow,
} from "./model";
import { ScopeEditor } from "./ScopeEditor";
import type { McpState, McpStore } from "./store";
import "./mcp.css";

export interface ClientListProps {
  readonly store: McpStore;
  readonly state: McpState;
  readonly policy: McpPolicyView | null;
  readonly rows: readonly ServerRow[];
}

type Open =
  | { readonly kind: "scope"; readonly client: ClientRecord }
  | { readonly kind: "rename"; readonly client: ClientRecord }
  | { readonly kind: "revoke"; readonly client: ClientRecord }
  | { readonly kind: "rotate"; readonly client: ClientRecord }
  | { readonly kind: "pairAgain"; readonly client: ClientRecord }
  | { readonly kind: "revokeAll" };

const cardsOf = (state: McpState, clientId: string) =>
  state.inbox.items.filter((i) => isObj(i.client) && i.client.clientId === clientId).length;

const quoted = (word: string) => `'${word.replaceAll("'", "'\\''")}'`;

/** The command that pairs the client's bridge anew from a terminal: its key is dropped and a pairing card comes. */
export const pairAgainCommand = (bridge: string, label: string) =>
  `${quoted(bridge)} --client ${quoted(label === "" ? "default" : label)} --pair-only --repair`;

export function ClientList({ store, state, policy, rows }: ClientListProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState<Open | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [typed, setTyped] = useState("");
  const now = Date.now();
  const clients = state.clients;
  const close = () => setOpen(null);
  // A scope change ends the client's connections; the list tells whether it has any now.
  const connected = (id: string) => clients.some((c) => c.clientId === id && c.connections > 0);
  const start = (next: Open) => {
    setError(null);
    if (next.kind === "rename") setTyped(next.client.displayName);
    setOpen(next);
  };
  const replying = async (run: () => Promise<{ ok: boolean; error?: { message: string } }>) => {
    setBusy(true);
    const reply = await run();
    setBusy(false);
    if (reply.ok) close();
    else setError(reply.error?.message ?? null);
  };
  return (
    <div className="mcp-clients">
      <div className="mcp-clients-head">
        <h4>{t("mcp.clients.title", { count: clients.length, max: clientMax(policy) })}</h4>
        <button type="button" className="button" onClick={() => void store.stopAll()}>{t("mcp.clients.stopAll")}</button>
        <button type="button" className="button" disabled={clients.length === 0} onClick={() => start({ kind: "revokeAll" })}>
          {t("mcp.clients.revokeAll")}
        </button>
      </div>
      {clients.length === 0 ? <p className="mcp-note">{t("mcp.clients.empty")}</p> : (
        <table className="mcp-client-table">
          <thead>
            <tr>
              <th>{t("mcp.clients.colName")}</th>
              <th>{t("mcp.clients.colConnection")}</th>
              <th>{t("mcp.clients.colLastUsed")}</th>
              <th>{t("mcp.clients.colExpires")}</th>
              <th>{t("mcp.clients.colScope")}</th>
              <th><span className="mcp-sr-only">{t("mcp.clients.colActions")}</span></th>
            </tr>
          </thead>
          <tbody>
            {clients.map((c) => {
              const warnings = clientWarnings(c, now);
              const expired = rowExpired(warnings);
              const soon = warnings.find((w) => w.key === "expiresSoon");
              const waiting = c.rotation?.state === "waiting";
              return (
                <tr key={c.clientId} data-client={c.clientId} className={expired ? "mcp-client-expired" : undefined}>
                  <td>
                    <div>
                      <strong>{guardText(c.displayName)}</strong> <code>{shortClientId(c.clientId)}</code>
                      {c.temporary && <span className="badge">{t("mcp.clients.temporary")}</span>}
                    </div>
                    <small>
                      {t("mcp.clients.claimed", { name: guardText(c.claimedName) })}
                      {c.temporary && ` · ${t("mcp.clients.temporaryNote")}`}
                    </small>
                    {warnings.filter((w) => w.key !== "expired" && w.key !== "expiresSoon").map((w) => (
                      <div key={w.key} className={`mcp-warning mcp-tone-${w.tone}`}>
                        {w.tone === "info" ? "ⓘ" : <Icon name="warning" size={12} />} {w.text}
                      </div>
                    ))}
                  </td>
                  <td>
                    {c.connections > 0 ? (
                      <>
                        <span className="mcp-dot mcp-dot-on" aria-hidden="true" /> {t("mcp.clients.connected")}
                        <div><small>{t("mcp.clients.requests", { requests: c.requests })}</small></div>
                      </>
                    ) : (
                      <><span className="mcp-dot" aria-hidden="true" /> {t(expired ? "mcp.clients.refusing" : "mcp.clients.disconnected")}</>
                    )}
                  </td>
                  <td>{c.lastUsedAt === null ? t("mcp.model.neverUsed") : fmtAgo(c.lastUsedAt, now)}</td>
                  <td>
                    {c.temporary ? t("mcp.clients.untilTabClosed")
                      : expired ? <span className="badge badge-danger">{t("mcp.clients.expired")}</span>
                        : soon ? <span className="badge badge-warning">{soon.text}</span>
                          : t("mcp.clients.daysLeft", { days: Math.ceil((c.expiresAt - now) / 86_400_000) })}
                    {!c.temporary && <div><small>{fmtDate(c.expiresAt)}</small></div>}
                  </td>
                  <td>{scopeSummary(c.scope)}</td>
                  <td>
                    <div className="mcp-actions">
                      {c.temporary ? (
                        <button type="button" className="button" onClick={() => void store.stopClient(c.clientId)}>{t("mcp.clients.stop")}</button>
                      ) : expired ? (
                        <button type="button" className="button button-primary" onClick={() => start({ kind: "pairAgain", client: c })}>{t("mcp.clients.repair")}</button>
                      ) : (
                        <>
                          <button type="button" className={`button${soon ? " button-primary" : ""}`} disabled={waiting} onClick={() => start({ kind: "rotate", client: c })}>
                            {t(waiting ? "mcp.clients.rotating" : "mcp.clients.rotate")}
                          </button>
                          <button type="button" className="button" onClick={() => start({ kind: "scope", client: c })}>{t("mcp.clients.scope")}</button>
                          <button type="button" className="button" onClick={() => start({ kind: "rename", client: c })}>{t("mcp.clients.rename")}</button>
                        </>
                      )}
                      <button type="button" className="button" onClick={() => start({ kind: "revoke", client: c })}>{t("mcp.clients.revoke")}</button>
                    </div>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {open?.kind === "scope" && (
        <ScopeEditor mode="edit" initial={open.client.scope} rows={rows} policy={policy} busy={busy} error={error}
          note={connected(open.client.clientId) ? t("mcp.clients.scopeCloses") : null}
          onSave={(scope) => void replying(() => store.setClientScope(open.client.clientId, scope))} onClose={close} />
      )}
      {open?.kind === "rename" && (
        <RenameDialog typed={typed} setTyped={setTyped} error={error} busy={busy} onClose={close}
          onSave={() => void replying(() => store.renameClient(open.client.clientId, typed.trim()))} />
      )}
      {open?.kind === "revoke" && (
        <Dialog title={t("mcp.revoke.title", { name: guardText(open.client.displayName) })} tone="danger" onClose={close} initialFocus="cancel"
          buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "revoke", label: t("mcp.revoke.confirm"), style: "danger" }]}
          onButton={(id) => {
            close();
            if (id === "revoke") void store.revokeClient(open.client.clientId);
          }}>
          <h3>{t("mcp.revoke.happening")}</h3>
          <ul>
            <li>{open.client.connections > 0 ? t("mcp.model.revokeConnections", { connections: open.client.connections }) : t("mcp.model.noConnections")}</li>
            <li>{cardsOf(state, open.client.clientId) > 0 ? t("mcp.model.revokeCards", { pendingCards: cardsOf(state, open.client.clientId) }) : t("mcp.model.noClientCards")}</li>
            <li>{t("mcp.model.revokeEffect")}</li>
          </ul>
          <p>{t("mcp.revoke.theftHint")}</p>
        </Dialog>
      )}
      {open?.kind === "revokeAll" && (
        <Dialog title={t("mcp.revoke.allTitle")} tone="danger" onClose={close} initialFocus="cancel"
          buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "revokeAll", label: t("mcp.revoke.allConfirm"), style: "danger" }]}
          onButton={(id) => {
            close();
            if (id === "revokeAll") void store.revokeAllClients();
          }}>
          <h3>{t("mcp.revoke.happening")}</h3>
          <ul>
            <li>{t("mcp.revoke.allLine1")}</li>
            <li>{state.inbox.items.length > 0 ? t("mcp.revoke.cardsClosed", { count: state.inbox.items.length }) : t("mcp.revoke.noCards")}</li>
            <li>{t("mcp.revoke.agentsGone", { count: clients.length })}</li>
          </ul>
          <p>{t("mcp.revoke.theftHint")}</p>
        </Dialog>
      )}
      {open?.kind === "rotate" && (
        <Dialog title={t("mcp.revoke.rotateTitle", { name: guardText(open.client.displayName) })} onClose={close} initialFocus="cancel"
          buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "make", label: t("mcp.revoke.makeNew"), style: "primary" }]}
          onButton={(id) => {
            close();
            if (id === "make") void store.rotateClient(open.client.clientId);
          }}>
          <ol>
            <li>{t("mcp.revoke.step1")}</li>
            <li>{t("mcp.revoke.step2")}</li>
          </ol>
          <p className="mcp-note">{t("mcp.revoke.rotateNote")}</p>
        </Dialog>
      )}
      {open?.kind === "pairAgain" && (
        <PairAgainDialog client={open.client} bridge={state.status?.bridge?.path ?? "varnhelm-mcp"} onClose={close} />
      )}
    </div>
  );
}

function PairAgainDialog({ client, bridge, onClose }: { client: ClientRecord; bridge: string; onClose: () => void }) {
  const { t } = useI18n();
  const api = useFrameStore().api;
  const [copied, setCopied] = useState<boolean | null>(null);
  const command = pairAgainCommand(bridge, client.label);
  const copy = () => void api?.term.clipboardWrite(command).then(() => setCopied(true), () => setCopied(false));
  return (
    <Dialog title={t("mcp.pairAgain.title", { name: guardText(client.displayName) })} onClose={onClose}
      buttons={[{ id: "close", label: t("common.action.close") }, { id: "copy", label: t("common.action.copy"), style: "primary" }]}
      onButton={(id) => (id === "copy" ? copy() : onClose())}>
      <ol>
        <li>{t("mcp.pairAgain.step1")}</li>
        <li>{t("mcp.pairAgain.step2")}</li>
      </ol>
      <pre className="mcp-command">{command}</pre>
      {copied === true && <p className="mcp-note" role="status">{t("mcp.register.copied")}</p>}
      {copied === false && <p role="alert" className="mcp-error">{t("mcp.register.copyFailed")}</p>}
    </Dialog>
  );
}

function RenameDialog({ typed, setTyped, error, busy, onSave, onClose }: {
  typed: string; setTyped: (name: string) => void; error: string | null; busy: boolean; onSave: () => void; onClose: () => void;
}) {
  const { t } = useI18n();
  const id = useId();
  const problem = nameProblem(typed);
  const save = () => {
    if (problem === null && !busy) onSave();
  };
  return (
    <Dialog title={t("mcp.clients.renameTitle")} size="small" onClose={onClose}
      buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "save", label: t("common.action.save"), style: "primary", disabled: problem !== null || busy }]}
      onButton={(b) => (b === "save" ? save() : onClose())}>
      <label htmlFor={id}>{t("mcp.clients.displayName")}</label>
      <input id={id} type="text" value={typed} onChange={(e) => setTyped(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.nativeEvent.isComposing) {
            e.preventDefault();
            save();
          }
        }} />
      {typed.trim() !== "" && nameProblemText(problem) && <small className="mcp-error">{nameProblemText(problem)}</small>}
      {error && <p role="alert" className="mcp-error">{error}</p>}
    </Dialog>
  );
}
