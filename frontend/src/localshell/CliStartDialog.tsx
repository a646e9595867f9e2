/*
 * The dialog that starts an AI command-line tool in a terminal tab of its
 * own, and the window part that opens it and keeps the shell list.
 */
import { useEffect, useState } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { registerAction } from "../frame/registrations";
import type { FrameStore } from "../frame/store";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { DEFAULT_TAB_SCOPE, isObj, readScope, scopeSummary } from "../mcp/model";
import { useMcp, useMcpStore } from "../mcp/store";
import { errorText } from "../terminal/sessionCore";
import { Dialog } from "../ui/Dialog";
import { cliRows, lastCliCwd, readCliStart, rememberCliCwd, startRequest, type CliKind, type CliRow } from "./cli";
import { CliLimits } from "./CliLimits";
import { followShells } from "./shellList";
import "../mcp/mcp.css";
import "./localshell.css";

/** Mounted once per window: the tool-start dialog behind "mcp.cliTab", and the kept shell list. */
export function LocalHost() {
  const store = useFrameStore();
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const api = store.api;
    const offs = [registerAction("mcp.cliTab", () => setOpen(true))];
    if (api) offs.push(followShells(store, () => api.localPty.shells()));
    return () => offs.forEach((off) => off());
  }, [store]);
  if (!open || !store.api) return null;
  return <CliStartDialog store={store} api={store.api} onClose={() => setOpen(false)} />;
}

/** The text of the default scope of AI tool tabs, from the settings' "ai"."mcp"."tabScope". */
function tabScopeText(settings: unknown): string {
  const ai = isObj(settings) && isObj(settings.ai) ? settings.ai : {};
  const mcp = isObj(ai.mcp) ? ai.mcp : {};
  return scopeSummary(isObj(mcp.tabScope) ? readScope(mcp.tabScope) : DEFAULT_TAB_SCOPE);
}

export function CliStartDialog({ store, api, onClose }: { readonly store: FrameStore; readonly api: Facade; readonly onClose: () => void }) {
  const { t } = useI18n();
  const { settings } = useFrameState();
  const mcpStore = useMcpStore();
  const { status } = useMcp(mcpStore);
  const [rows, setRows] = useState<CliRow[] | null>(null);
  const [chosen, setChosen] = useState<CliKind | null>(null);
  const [cwd, setCwd] = useState(lastCliCwd);
  const [understood, setUnderstood] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const noticeNeeded = status?.noticeNeeded !== false;
  const blocked = status?.policy?.allowCliTab === false;
  const mcpOff = status !== null && !status.enabled;

  useEffect(() => {
    let live = true;
    void mcpStore?.init();
    api.mcp.cliDetect().then((records: unknown) => records, () => null).then((records: unknown) => {
      if (live) setRows(cliRows(records));
    });
    return () => {
      live = false;
    };
  }, [api, mcpStore]);

  const selected = chosen ?? rows?.find((r) => r.state === "ready")?.kind ?? null;
  const canOpen = selected !== null && rows?.find((r) => r.kind === selected)?.state === "ready" && cwd.trim() !== ""
    && (understood || !noticeNeeded) && !busy && !blocked;

  const chooseFolder = async () => {
    const dir = await api.local.chooseFolder(t("mcp.cliDialog.chooseFolderTitle")).catch(() => null);
    if (typeof dir === "string" && dir !== "") setCwd(dir);
  };

  const start = async () => {
    if (!canOpen || selected === null) return;
    setBusy(true);
    setError(null);
    try {
      const outcome = readCliStart(await api.mcp.cliStart(startRequest(selected, cwd, understood || !noticeNeeded)), cwd);
      if (!outcome.ok) {
        setError(outcome.message ?? t("terminal.termTransport.agentStartFailed"));
        return;
      }
      rememberCliCwd(cwd);
      if (noticeNeeded) void mcpStore?.ackNotice();
      store.openCliTab(outcome.tab, outcome.title);
      onClose();
    } catch (e) {
      setError(errorText(e) || t("terminal.termTransport.agentStartFailed"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      title={t("mcp.cliDialog.title")}
      size="medium"
      onClose={onClose}
      buttons={[
        { id: "cancel", label: t("mcp.cliDialog.cancel") },
        { id: "open", label: busy ? t("mcp.cliDialog.opening") : t("mcp.cliDialog.open"), style: "primary", disabled: !canOpen },
      ]}
      onButton={(id) => (id === "open" ? void start() : onClose())}
    >
      {blocked && <p role="alert" className="mcp-alert mcp-alert-danger">{t("mcp.cliDialog.blocked")}</p>}
      <h3>{t("mcp.cliDialog.installed")}</h3>
      {rows === null ? (
        <p>{t("mcp.cliDialog.searching")}</p>
      ) : (
        <div role="radiogroup" aria-label={t("mcp.cliDialog.group")}>
          {rows.map((row) => (
            <div key={row.kind} className="cli-row" data-state={row.state}>
              <label>
                <input type="radio" name="cli-kind" value={row.kind} checked={selected === row.kind} disabled={row.state !== "ready"}
                  onChange={() => setChosen(row.kind)} />
                {row.label}
              </label>
              {row.detail !== "" && <span className="cli-row-detail">{row.detail}</span>}
              {row.state === "ready" && <span className={`cli-row-auto${row.auto.ok ? " cli-row-auto-ok" : ""}`}>{row.auto.text}</span>}
              {row.state === "missing" && (
                <button type="button" className="button" onClick={() => api.mcp.cliOpenInstallHelp(row.kind)}>{t("mcp.cliDialog.installGuide")}</button>
              )}
            </div>
          ))}
        </div>
      )}
      <p className="cli-note">{t("mcp.cliDialog.bundleNote")}</p>
      <h3>{t("mcp.cliDialog.folderHeading")}</h3>
      <p>
        <span className="cli-folder">{cwd.trim() === "" ? t("mcp.cliDialog.folderNotChosen") : cwd}</span>{" "}
        <button type="button" className="button" onClick={() => void chooseFolder()}>{t("mcp.cliDialog.chooseFolder")}</button>
      </p>
      <p className="cli-note">{t("mcp.cliDialog.folderNote")}</p>
      <h3>{t("mcp.cliDialog.scopeHeading")}</h3>
      <p>{t("mcp.cliDialog.scopeLine", { scope: tabScopeText(settings) })}</p>
      {mcpOff && <p className="cli-note" data-cli="mcpOff">{t("mcp.cliDialog.mcpOff")}</p>}
      <CliLimits />
      {noticeNeeded && (
        <>
          <p>{t("mcp.copy.limitNotice")}</p>
          <label>
            <input type="checkbox" checked={understood} onChange={(e) => setUnderstood(e.currentTarget.checked)} />
            {t("mcp.cliDialog.understood")}
          </label>
        </>
      )}
      {error && <p role="alert" className="cli-error">{error}</p>}
    </Dialog>
  );
}
