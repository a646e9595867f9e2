/*
 * The settings section "External agent (MCP)": the switch that allows agent
 * connections, the bridge's state, the registration guide, the paired
 * agents, the notification switch, the default scope of agent CLI tabs and
 * the program paths of those tools. The switch and the paths act on the back
 * end at once; the notification and scope rows edit the draft.
 */
import { useEffect, useRef, useState } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { translate, useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { cliRecord, cliRow, CLI_KINDS, CLI_NAMES, type CliKind } from "../localshell/cli";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { Switch } from "../settings/controls";
import { isObject, section, type Settings } from "../settings/edit";
import { ClientList } from "./ClientList";
import {
  bridgeState, DEFAULT_TAB_SCOPE, isObj, readScope, scopeSummary, TOOL_NAMES, type McpPolicyView, type McpStatus, type Obj, type Scope,
} from "./model";
import { ScopeEditor } from "./ScopeEditor";
import { useServerRows } from "./serverRows";
import { useMcp, useMcpStore, type McpStore } from "./store";
import "./mcp.css";
import "../localshell/localshell.css";

/** The draft with one member of "ai"."mcp" changed, the rest of "ai" and "mcp" kept. */
export function withMcp(settings: Settings, member: string, value: unknown): Settings {
  const ai = isObject(settings.ai) ? (settings.ai as Obj) : {};
  const mcp = isObj(ai.mcp) ? ai.mcp : {};
  return { ...settings, ai: { ...ai, mcp: { ...mcp, [member]: value } } };
}

const REASON_KEYS: Readonly<Record<string, string>> = {
  disabled: "mcp.settings.whyDisabled", policy: "mcp.settings.whyPolicy", aiOff: "mcp.settings.whyAiOff",
  unsupported: "mcp.settings.whyUnsupported", socket: "mcp.settings.whySocket", stopAll: "mcp.settings.whyStopAll",
};

const BRIDGE_KEYS = {
  ready: "mcp.settings.bridgeReady", noSource: "mcp.settings.bridgeNoSource", copyFailed: "mcp.settings.bridgeCopyFailed",
  outdated: "mcp.settings.bridgeOutdated", notYet: "mcp.settings.bridgeNotYet",
} as const;

const HELP_CHAPTER = 22;

export function McpSection() {
  const { t } = useI18n();
  const { values, update, policy } = useSettings();
  const store = useMcpStore();
  const state = useMcp(store);
  const rows = useServerRows();
  const [switchError, setSwitchError] = useState<string | null>(null);
  const [editingTab, setEditingTab] = useState(false);
  useEffect(() => { void store?.init(); }, [store]);

  const ai = section(values, "ai");
  const mcp = isObj(ai.mcp) ? ai.mcp : {};
  const policyAi = isObj(policy?.ai) ? (policy.ai as Obj) : {};
  const status = state.status;
  const policyView: McpPolicyView | null = status?.policy ?? (isObj(policyAi.mcp) ? (policyAi.mcp as McpPolicyView) : null);
  const policyOff = policyView?.enabled === false;
  const aiOn = policyAi.enabled !== false && ai.enabled !== false;
  const unavailable = !aiOn ? t("mcp.model.aiOff") : policyOff ? t("mcp.model.adminOff") : null;
  const on = status?.enabled === true;
  const lock = typeof policy?.message === "string" && policy.message !== "" ? policy.message : t("mcp.settings.lockedByPolicy");
  const notifyLocked = policyView?.notify === false;
  const tabScope = isObj(mcp.tabScope) ? readScope(mcp.tabScope) : DEFAULT_TAB_SCOPE;
  const tabLocked = policyView !== null && policyView.allowCliTab === false;

  const toggle = (value: boolean) => {
    setSwitchError(null);
    void store?.setEnabled(value).then((reply) => {
      if (!reply.ok) setSwitchError(reply.error?.message ?? null);
    });
  };
  const description = policyOff ? t("mcp.settings.adminOff") : unavailable ?? t("mcp.settings.enableHint");
  const reasonLine = status?.reason !== undefined && !on
    ? (status.reason === "disabled" ? t(REASON_KEYS.disabled) : status.message ?? (REASON_KEYS[status.reason] ? t(REASON_KEYS[status.reason]) : null))
    : null;
  return (
    <SettingsSection category="ai" groupKey="settings.group.aiMcp" title={t("mcp.settings.title")} description={t("mcp.settings.description")}>
      <SettingRow id="ai.mcp" description={description} lockText={policyOff ? lock : null}>
        <Switch label={t("mcp.settings.enable")} checked={on && !policyOff} disabled={policyOff || unavailable !== null} onChange={toggle} />
      </SettingRow>
      {switchError && <p role="alert" className="mcp-error">{switchError}</p>}
      <div className="mcp-block">
        {state.isMock && <p className="mcp-alert mcp-alert-warning" role="status">{t("mcp.settings.fakeRunner")}</p>}
        {reasonLine && <p className="mcp-note" data-mcp="reason">{reasonLine}</p>}
        {on && status?.bridge && store && <BridgeRow store={store} status={status} />}
        <h4>{t("mcp.settings.registerHeading")}</h4>
        {store && <RegisterGuide store={store} on={on} uncopied={status?.bridge ? !status.bridge.copied : false} />}
        {on && store && <ClientList store={store} state={state} policy={policyView} rows={rows} />}
      </div>
      <SettingRow id="ai.mcp.notify" description={t("mcp.settings.notifyHint")} lockText={notifyLocked ? lock : null}>
        <Switch label={t("mcp.settings.notify")} checked={mcp.notify !== false && !notifyLocked} disabled={notifyLocked}
          onChange={(value) => update((s) => withMcp(s, "notify", value))} />
      </SettingRow>
      <SettingRow id="ai.mcp.tabScope" description={t("mcp.settings.tabScopeDescription", { scope: scopeSummary(tabScope) })}
        lockText={tabLocked ? lock : null}>
        <button type="button" className="button" disabled={tabLocked} onClick={() => setEditingTab(true)}>{t("mcp.settings.changeScope")}</button>
      </SettingRow>
      <CliPathRows />
      {editingTab && (
        <ScopeEditor mode="edit" hideProd rows={rows} policy={policyView}
          initial={{ ...tabScope, maxGrade: tabScope.maxGrade === "prod" || tabScope.maxGrade === "unset" ? "stage" : tabScope.maxGrade }}
          onSave={(scope: Scope) => {
            update((s) => withMcp(s, "tabScope", scope));
            setEditingTab(false);
          }}
          onClose={() => setEditingTab(false)} />
      )}
    </SettingsSection>
  );
}

function BridgeRow({ store, status }: { store: McpStore; status: McpStatus }) {
  const { t, tRich } = useI18n();
  const [copyError, setCopyError] = useState<string | null>(null);
  const bridge = status.bridge!;
  const look = bridgeState(bridge);
  const why = copyError ?? bridge.problemMessage ?? null;
  return (
    <>
      <div className="mcp-bridge" data-mcp="bridge">
        <span className={`mcp-dot${look === "ready" ? " mcp-dot-on" : ""}`} aria-hidden="true" />
        <span>{tRich("mcp.settings.bridgeLabel", {}, { code: (c) => <code>{c}</code> })}</span>
        <span>{t(BRIDGE_KEYS[look])}{bridge.path ? ` · ${bridge.path}` : ""}</span>
        {bridge.problem !== "sourceMissing" && (
          <button type="button" className="button" onClick={() => void store.recopyBridge().then(setCopyError)}>
            {t(bridge.copied || bridge.problem !== undefined ? "mcp.settings.recopy" : "mcp.settings.copyBridge")}
          </button>
        )}
      </div>
      {why && (
        <p role="alert" className="mcp-alert mcp-alert-danger">{tRich("mcp.settings.bridgeCopyError", { why }, { b: (c) => <b>{c}</b> })}</p>
      )}
      {!why && bridge.problem === undefined && bridge.copied && !bridge.versionMatch && (
        <p role="alert" className="mcp-alert mcp-alert-warning">{t("mcp.settings.bridgeMismatch")}</p>
      )}
    </>
  );
}

// The guide's commands start the copied bridge: with none copied yet they
// would fail, so the guide waits for the copy.
function RegisterGuide({ store, on, uncopied }: { store: McpStore; on: boolean; uncopied: boolean }) {
  const { t } = useI18n();
  const frame = useFrameStore();
  const [hints, setHints] = useState<Obj[] | null>(null);
  const [copied, setCopied] = useState<number | null>(null);
  const [copyFailed, setCopyFailed] = useState(false);
  useEffect(() => {
    setHints(null);
    setCopied(null);
    if (!on || uncopied) return undefined;
    let live = true;
    void store.registerHints().then((list) => { if (live) setHints(list); });
    return () => { live = false; };
  }, [on, uncopied, store]);
  if (!on) return <p className="mcp-note">{t("mcp.register.offHint")}</p>;
  if (uncopied) return <p className="mcp-note" data-mcp="copy-first">{t("mcp.register.copyFirst")}</p>;
  const copy = async (index: number, text: string) => {
    const done = await frame.api!.term.clipboardWrite(text).then(() => true, () => false);
    setCopied(done ? index : null);
    setCopyFailed(!done);
  };
  return (
    <div className="mcp-register">
      {hints === null ? <p className="mcp-note">{t("mcp.register.loading")}</p>
        : hints.length === 0 ? <p className="mcp-note">{t("mcp.register.unavailable")}</p>
          : hints.map((hint, i) => {
            const kind = typeof hint.kind === "string" ? hint.kind : "";
            const text = typeof hint.text === "string" ? hint.text : "";
            const form = hint.form === "command" ? t("mcp.register.oneLine")
              : t("mcp.register.fileForm", { file: typeof hint.file === "string" && hint.file !== "" ? hint.file : t("mcp.register.settingsFile") });
            return (
              <div key={`${kind}-${i}`} className="mcp-hint" data-hint={kind}>
                <div className="mcp-hint-head">
                  <strong>{TOOL_NAMES[kind] ?? kind}</strong> <span>{form}</span>
                  <button type="button" className="button" onClick={() => void copy(i, text)}>
                    {copied === i ? t("mcp.register.copied") : t("common.action.copy")}
                  </button>
                </div>
                <pre>{text}</pre>
                {typeof hint.note === "string" && hint.note !== "" && <small>{hint.note}</small>}
              </div>
            );
          })}
      {copied !== null && <p className="mcp-note" role="status">{t("mcp.register.firstConnect")}</p>}
      {copyFailed && <p role="alert" className="mcp-error">{t("mcp.register.copyFailed")}</p>}
      <p className="mcp-note">{t("mcp.register.footer", { chapter: HELP_CHAPTER })}</p>
    </div>
  );
}

/** The reason of a refused {"ok": false} reply; null for a success. */
function refusalOf(reply: unknown): string | null {
  if (typeof reply !== "object" || reply === null || (reply as { ok?: unknown }).ok !== false) return null;
  const error = (reply as { error?: unknown }).error;
  const message = typeof error === "object" && error !== null ? (error as { message?: unknown }).message : undefined;
  return typeof message === "string" && message !== "" ? message : translate("mcp.cliPaths.setFailed");
}

/** The program path of each AI command-line tool: what the user typed, the stored path, or empty for the search. */
function CliPathRows() {
  const { t } = useI18n();
  const api = useFrameStore().api;
  const [records, setRecords] = useState<unknown>(null);
  const [typed, setTyped] = useState<Partial<Record<CliKind, string>>>({});
  const [refused, setRefused] = useState<Partial<Record<CliKind, string>>>({});
  // Only the latest search counts: an earlier one that answers late holds a path since changed.
  const searches = useRef(0);
  const detect = async () => {
    const search = ++searches.current;
    const found = await api?.mcp.cliDetect().catch(() => null);
    if (search === searches.current) setRecords(found ?? null);
  };
  useEffect(() => {
    void detect();
  }, [api]);
  // A refused path leaves the stored one in the field, with the back end's reason under it.
  const setPath = async (kind: CliKind, path: string | null) => {
    if (path === null) setTyped((now) => ({ ...now, [kind]: "" }));
    const reason = await api?.mcp.cliSetPath(kind, path).then(refusalOf, (e: unknown) => displayError(e) || t("mcp.cliPaths.setFailed"));
    setRefused((now) => {
      const { [kind]: _old, ...rest } = now;
      return reason ? { ...rest, [kind]: reason } : rest;
    });
    await detect();
    setTyped((now) => {
      const { [kind]: _shown, ...rest } = now;
      return rest;
    });
  };
  return (
    <>
      <SettingRow id="ai.mcp.cli" badge={<span className="badge">{t("mcp.cliPaths.tag")}</span>}
        description={t("mcp.cliPaths.description")} />
      {CLI_KINDS.map((kind) => {
        const record = cliRecord(records, kind);
        const stored = record?.userPath === true && typeof record.path === "string" ? record.path : "";
        const value = typed[kind] ?? stored;
        const label = t("mcp.cliPaths.field", { cli: CLI_NAMES[kind] });
        return (
          <div key={kind} className="setting-row" data-cli-path={kind}>
            <label className="setting-label">
              <span>{label}</span>
              <input type="text" className="cli-path-field" aria-label={label} value={value} spellCheck={false}
                placeholder={typeof record?.path === "string" && record.path !== "" ? record.path : t("mcp.cliPaths.auto")}
                onChange={(e) => {
                  const next = e.currentTarget.value;
                  setTyped((now) => ({ ...now, [kind]: next }));
                }} />
              {record && <small className="setting-description">{cliRow(kind, record).detail}</small>}
              {refused[kind] && <small className="cli-path-error" role="alert">{refused[kind]}</small>}
            </label>
            <div className="setting-control">
              <button type="button" className="button" onClick={() => void setPath(kind, value.trim() === "" ? null : value.trim())}>{t("mcp.cliPaths.set")}</button>
              <button type="button" className="button" onClick={() => void setPath(kind, null)}>{t("mcp.cliPaths.clear")}</button>
            </div>
          </div>
        );
      })}
      <p className="mcp-note">{t("mcp.copy.limitNotice")}</p>
    </>
  );
}
