import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import { useFocusHandOn } from "../ui/focusHandOn";
import { tabStops } from "../ui/modalScope";
import {
  addressLine, addTags, AI_NOTES_MAX, aiNotesBytes, buildRecord, copyText, hasChanges, isNew, protocolOf, tagsOf,
  withField, type Draft, type Protocol,
} from "./draft";
import { accountToMove, keepExternal, moveAccount, readAccounts, savePasswordToVault, vaultFlags, withUnlock, type EditorEnv, type VaultAccount } from "./env";
import { ItemPicker } from "../extpm/ItemPicker";
import { readRules, rulesProblem } from "./forwards";
import { bindKey, type KeyChoice } from "./keyChoice";
import { readAccounts as readSummaries, type AccountSummary } from "../vault/model";
import { takeAnswered } from "../prompts/typedPassword";
import { useSaveAfterCommit } from "./saveAfterCommit";
import { terminalProblems } from "./terminalOverrides";
import { chainErrorKey, draftChain, viaId } from "./jump";
import { RdpDevice, RdpDisplay, RemoteAdvanced, VncDisplay } from "./RemotePanels";
import { serialSummary, effectiveSerial } from "./serial";
import { section } from "../settings/edit";
import { SerialAdvancedTab } from "./SerialTabs";
import { ConnectionTab, ExtrasTab, SshAdvanced, TerminalTab, TunnelsTab } from "./tabs";
import type { TabProps } from "./tabProps";
import { isRecord, newUuid } from "./text";
import { validateDraft, type TabId } from "./validate";
import "./serverEditor.css";

export function tabsFor(protocol: Protocol): TabId[] {
  switch (protocol) {
    case "ssh": return ["connection", "extras", "terminal", "tunnels", "advanced"];
    case "serial": return ["connection", "extras", "terminal", "advanced"];
    case "rdp": return ["connection", "extras", "display", "device", "advanced"];
    default: return ["connection", "extras", "display", "advanced"];
  }
}

interface TestState {
  readonly id: string;
  readonly running: boolean;
  /** The SSH target's host key is trusted already: no question about it comes. */
  readonly keyKnown?: boolean;
  readonly result?: Record<string, unknown>;
  readonly error?: string;
  readonly canceled?: boolean;
}

export interface ServerEditorProps {
  /** The record to edit, or a new draft. */
  readonly draft: Draft;
  readonly startTab?: TabId;
  /** The field focused on opening, in place of the first one. */
  readonly startField?: string;
  readonly env: EditorEnv;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** The item name a picked link shows. */
const pickedName = (ref: Record<string, unknown>): string =>
  isRecord(ref.display) && typeof ref.display.itemName === "string" ? ref.display.itemName : "";

/** The server editor dialog for SSH, RDP, VNC and serial entries. */
export function ServerEditor({ draft: initial, startTab, startField, env }: ServerEditorProps) {
  const { t } = useI18n();
  const [draft, setDraft] = useState<Draft>(initial);
  const [original, setOriginal] = useState<Draft>(initial);
  const [tab, setTab] = useState<TabId>(startTab ?? "connection");
  const [tagText, setTagText] = useState("");
  const [password, setPassword] = useState("");
  const [saveToVault, setSaveToVault] = useState(true);
  const [showErrors, setShowErrors] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [aiError, setAiError] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<{ readonly open?: string } | null>(null);
  const [vault, setVault] = useState<unknown>(env.vault);
  const [test, setTest] = useState<TestState | null>(null);
  // The password the last successful test signed in with, asked in its question: for Save and connect, never saved.
  const testPassword = useRef<string | null>(null);
  const [accounts, setAccounts] = useState<VaultAccount[]>([]);
  const [moveTick, setMoveTick] = useState(true);
  const [vaultAccounts, setVaultAccounts] = useState<AccountSummary[]>([]);
  const [keyChoice, setKeyChoice] = useState<KeyChoice | null>(null);
  // The password-manager choice: null while the stored link (or its absence) stands.
  const [externalOn, setExternalOn] = useState<boolean | null>(null);
  const [externalRef, setExternalRef] = useState<Record<string, unknown> | null>(null);
  const [picking, setPicking] = useState(false);
  const [focusField, setFocusField] = useState<{ field: string; seq: number } | null>(null);
  const currentTest = useRef<{ readonly id: string; readonly ssh: boolean } | null>(null);
  const root = useRef<HTMLDivElement>(null);

  const protocol = protocolOf(draft);
  const tabs = tabsFor(protocol);
  const activeTab = tabs.includes(tab) ? tab : "connection";
  const saved = !isNew(original);
  const dirty = hasChanges(draft, original, { tagText, password }) || keyChoice !== null || externalOn !== null || externalRef !== null;

  // The window's copy of the status changes after the vault's own prompts; the event after locks and resets.
  useEffect(() => setVault(env.vault), [env.vault]);
  useEffect(() => env.api.vault.onStatus((status: unknown) => setVault(status)), [env.api]);
  useEffect(() => {
    if (activeTab !== tab) setTab(activeTab);
  }, [activeTab, tab]);

  const savedId = typeof original.id === "string" ? original.id : "";
  useEffect(() => {
    if (savedId === "") return;
    env.api.vault.forServer(savedId).then((list) => setAccounts(readAccounts(list)), () => setAccounts([]));
  }, [env.api, savedId, env.vaultVersion]);
  useEffect(() => {
    env.api.vault.list().then((list) => setVaultAccounts(readSummaries(list)), () => setVaultAccounts([]));
  }, [env.api, env.vaultVersion]);
  const oldName = text(original.username).trim();
  const newName = text(draft.username).trim();
  const moving = saved ? accountToMove(accounts, oldName, newName) : undefined;
  const linked = accounts.find((a) => a.username === oldName && a.kind === "password" && a.external);
  const external = externalOn ?? linked !== undefined;
  const externalItem = externalRef !== null ? pickedName(externalRef) : linked ? linked.externalName ?? "" : null;

  useLayoutEffect(() => {
    const wanted = startField ?? (isNew(initial) && protocolOf(initial) !== "serial" ? "host" : "name");
    root.current?.querySelector<HTMLElement>(`[data-field="${wanted}"] input`)?.focus();
  }, []);

  useEffect(() => {
    if (!focusField) return;
    const { field } = focusField;
    // The shared terminal rows are found by their row id, the editor's own fields by their field name.
    root.current?.querySelector<HTMLElement>(`:is([data-field="${field}"], [data-setting-row="server.${field}"]) :is(input, select, textarea)`)?.focus();
  }, [focusField]);

  // A test still running when the dialog goes away is cancelled.
  useEffect(() => () => {
    if (currentTest.current?.ssh) env.api.ssh.testCancel(currentTest.current.id);
  }, [env.api]);

  const problems = validateDraft(draft);
  const ruleProblem = protocol === "ssh" ? rulesProblem(readRules(draft.forwards)) : null;
  const overrideProblems = terminalProblems(draft, env.policy);
  // A port out of range is said as it is typed: a wrong digit shows before Save, not after.
  const errorOf = (field: string) => {
    if (!showErrors && field !== "port") return null;
    const p = problems.find((x) => x.field === field);
    return p ? t(p.key, p.args) : null;
  };
  const tabsWithErrors = new Set<TabId>([
    ...(showErrors ? problems.map((p) => p.tab) : []),
    ...(showErrors && ruleProblem ? (["tunnels"] as const) : []),
    ...(showErrors ? overrideProblems.map((p) => p.tab) : []),
    ...(aiError ? (["extras"] as const) : []),
  ]);
  const hasNotes = [draft.notes, draft.aiNotes].some((v) => typeof v === "string" && v.trim() !== "");

  const update = (change: (d: Draft) => Draft) => setDraft((d) => change(d));
  const tabProps: TabProps = { draft, original, update, env, errorOf };

  /** The checks run before saving (and, without the AI-note limit, before testing); false when one stopped it. */
  const precheck = (saving: boolean): boolean => {
    setError(null);
    if (protocol === "ssh" && viaId(draft) !== null) {
      const chain = draftChain(env.tree.servers, draft);
      if (!chain.ok) {
        const { key, args } = chainErrorKey(chain.error);
        setError(t(key, args));
        setTab("connection");
        return false;
      }
    }
    if (saving && aiNotesBytes(draft.aiNotes) > AI_NOTES_MAX) {
      setTab("extras");
      setAiError(t("serverEditor.extras.aiNotesTooLong"));
      return false;
    }
    if (saving) setAiError(null);
    // The first problem in the order of the tabs opens its tab.
    const stops: { readonly tab: TabId; readonly field?: string }[] = [
      ...problems,
      ...overrideProblems.map((p) => ({ tab: p.tab, field: `terminal.${p.key}` })),
      ...(ruleProblem ? [{ tab: "tunnels" as const }] : []),
    ];
    const first = stops.sort((a, b) => tabs.indexOf(a.tab) - tabs.indexOf(b.tab))[0];
    if (first) {
      setShowErrors(true);
      setTab(first.tab);
      if (first.field !== undefined) setFocusField({ field: first.field, seq: Date.now() });
      return false;
    }
    return true;
  };

  const finish = (openId?: string) => {
    if (openId !== undefined) env.openRecord(openId);
    else env.close();
  };

  const save = async (connect: boolean, openId?: string): Promise<void> => {
    if (busy || !precheck(true)) return;
    let next = draft;
    if (tagText.trim() !== "") {
      next = withField(next, "tags", addTags(tagsOf(next), tagText));
      setTagText("");
      setDraft(next);
    }
    const usesPassword = protocol !== "ssh" || (next.authMethod ?? "password") === "password";
    const viaManager = protocol === "ssh" && usesPassword && external;
    let toVault = usesPassword && password !== "" && saveToVault && next.savePassword !== "never" && !viaManager;
    let masterMissing = false;
    if (toVault && !vaultFlags(vault).master) {
      if (!(await env.setupMasterPassword())) {
        toVault = false;
        masterMissing = true;
      }
    }
    setBusy(true);
    let record: Draft;
    try {
      record = await env.save(buildRecord(next, saved ? original : null));
    } catch (e) {
      setError(displayError(e));
      setBusy(false);
      return;
    }
    setDraft(record);
    setOriginal(record);
    if (masterMissing) env.notice("warn", t("serverEditor.save.noMasterPassword"));
    let typed = password;
    const user = text(record.username).trim();
    if (moving && moveTick) {
      try {
        await moveAccount(env, moving, String(record.id), user);
      } catch (e) {
        setError(t("serverEditor.save.vaultFailed", { error: displayError(e) }));
        setBusy(false);
        return;
      }
    }
    if (toVault && !(protocol === "ssh" && user === "")) {
      try {
        await savePasswordToVault(env, String(record.id), user, password);
        typed = "";
        setPassword("");
      } catch (e) {
        setError(t("serverEditor.save.vaultFailed", { error: displayError(e) }));
        setBusy(false);
        return;
      }
    }
    const turnedAway = externalOn === false && linked !== undefined && linked.username === user;
    if (protocol === "ssh" && user !== "" && ((viaManager && externalRef !== null) || turnedAway)) {
      try {
        await keepExternal(env, accounts, String(record.id), user, viaManager ? externalRef : null);
        setExternalRef(null);
      } catch (e) {
        setError(t("serverEditor.save.vaultFailed", { error: displayError(e) }));
        setBusy(false);
        return;
      }
    }
    if (protocol === "ssh" && (record.authMethod ?? "password") === "key" && keyChoice && user !== "") {
      try {
        await bindKey(env, vaultAccounts, keyChoice, String(record.id), user);
        setKeyChoice(null);
      } catch (e) {
        setError(t("serverEditor.save.vaultFailed", { error: displayError(e) }));
        setBusy(false);
        return;
      }
    }
    setBusy(false);
    if (typed === "" && protocol === "ssh") typed = testPassword.current ?? "";
    if (connect) env.connect(record, typed !== "" ? typed : undefined);
    finish(openId);
  };

  const requestSave = useSaveAfterCommit(root, (connect: boolean) => void save(connect));

  const requestClose = () => {
    if (busy) return;
    if (dirty) setConfirm({});
    else finish();
  };

  const openOther = (id: string) => {
    if (dirty) setConfirm({ open: id });
    else finish(id);
  };

  const runTest = async () => {
    if (protocol === "serial") return;
    if (protocol === "ssh" && !precheck(false)) return;
    const id = newUuid();
    const started = Date.now();
    currentTest.current = { id, ssh: protocol === "ssh" };
    setTest({ id, running: true });
    if (protocol === "ssh" && viaId(draft) === null) {
      void hostKeyKnown(env.api, text(draft.host), Number(draft.port ?? 22)).then((keyKnown) => {
        if (keyKnown) setTest((now) => (now?.id === id && now.running ? { ...now, keyKnown } : now));
      });
    }
    try {
      const answer = protocol === "ssh"
        ? await withUnlock(env, () => env.api.ssh.test({ testId: id, server: buildRecord(draft, saved ? original : null), ...(password !== "" ? { password } : {}) }))
        : await withUnlock(env, () => env.api.remote.test(String(original.id), password !== "" ? { password } : undefined));
      if (currentTest.current?.id !== id) return;
      currentTest.current = null;
      if (protocol === "ssh" && isRecord(answer) && answer.ok === true) {
        testPassword.current = takeAnswered(text(draft.host), text(draft.username).trim(), started) ?? testPassword.current;
      }
      setTest({ id, running: false, result: isRecord(answer) ? answer : {} });
    } catch (e) {
      if (currentTest.current?.id !== id) return;
      currentTest.current = null;
      setTest({ id, running: false, error: displayError(e) });
    }
  };

  const cancelTest = () => {
    const running = currentTest.current;
    if (!running?.ssh) return;
    const { id } = running;
    currentTest.current = null;
    env.api.ssh.testCancel(id);
    setTest({ id, running: false, canceled: true });
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const mod = e.ctrlKey || e.metaKey;
    if (!mod) return;
    if (e.key === "Enter") {
      e.preventDefault();
      requestSave(e.shiftKey);
    } else if (/^[1-6]$/.test(e.key)) {
      const target = tabs[Number(e.key) - 1];
      if (target) {
        e.preventDefault();
        switchTab(target);
      }
    } else if (e.key === "Tab") {
      e.preventDefault();
      const at = tabs.indexOf(activeTab);
      switchTab(tabs[(at + (e.shiftKey ? -1 : 1) + tabs.length) % tabs.length]!);
    }
  };

  // A field of the panel that goes away hands the keyboard to the new panel's first control, else to its tab.
  const handOn = useFocusHandOn();
  const switchTab = (next: TabId) => {
    setTab(next);
    handOn(
      () => { const panel = root.current?.querySelector(".se-panel"); return panel ? tabStops(panel)[0] : null; },
      () => root.current?.querySelector<HTMLElement>(`[data-tab="${next}"]`),
    );
  };

  const onTabKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    e.preventDefault();
    const at = tabs.indexOf(activeTab);
    const next = tabs[(at + (e.key === "ArrowRight" ? 1 : -1) + tabs.length) % tabs.length]!;
    setTab(next);
    e.currentTarget.querySelector<HTMLElement>(`[data-tab="${next}"]`)?.focus();
  };

  const serialPort = isRecord(draft.serial) ? text(draft.serial.port).trim() : "";
  const title = protocol === "serial"
    ? text(draft.name).trim() || (saved ? serialPort : "") || t("serverEditor.header.newSerial")
    : text(draft.name).trim() || text(draft.host).trim() || t(saved ? "serverEditor.header.unnamed" : "serverEditor.header.newServer");
  const address = protocol === "serial"
    ? `${serialPort} · ${serialSummary(effectiveSerial(draft.serial, section(env.settings, "serial")))}`
    : addressLine(draft);
  const remoteTestBlocked = (protocol === "rdp" || protocol === "vnc") && (!saved || dirty);

  const buttons = [
    { id: "cancel", label: t("common.action.cancel"), disabled: busy },
    { id: "save", label: t("serverEditor.action.save"), style: saved ? ("primary" as const) : ("default" as const), disabled: busy },
    { id: "saveConnect", label: t("serverEditor.action.saveConnect"), style: saved ? ("default" as const) : ("primary" as const), disabled: busy },
  ];

  return (
    <Dialog title={title} size="large" sizeKey="serverDialog" minSize={{ w: 640, h: 480 }} className="server-editor"
      buttons={buttons}
      onButton={(id) => (id === "cancel" ? requestClose() : requestSave(id === "saveConnect"))} onClose={requestClose}>
      <div ref={root} className="se-root" onKeyDown={onKeyDown}>
        <div className="se-header">
          {typeof draft.environment === "string" && <span className={`badge badge-${draft.environment}`}>{t(`serverEditor.env.${draft.environment}`)}</span>}
          {protocol !== "ssh" && <span className="badge">{protocol === "serial" ? t("serverEditor.protocol.serial") : protocol.toUpperCase()}</span>}
          <button type="button" className="se-star" aria-pressed={draft.favorite === true}
            aria-label={t(draft.favorite === true ? "serverEditor.header.unfavorite" : "serverEditor.header.favorite")}
            onClick={() => update((d) => withField(d, "favorite", d.favorite === true ? undefined : true))}>
            {draft.favorite === true ? "★" : "☆"}
          </button>
          {dirty && <span className="badge se-edited">{t("serverEditor.header.edited")}</span>}
          <span className="se-address">{address}</span>
          <button type="button" className="button" aria-label={t("serverEditor.header.copy")}
            onClick={() => void env.api.term.clipboardWrite(copyText(draft)).then(
              () => env.notice("success", t("serverEditor.header.copied")),
              (e: unknown) => env.notice("error", displayError(e)))}>
            {t("serverEditor.header.copy")}
          </button>
        </div>
        <div role="tablist" className="se-tabs" aria-label={t("serverEditor.header.tabs")} onKeyDown={onTabKey}>
          {tabs.map((id) => (
            <button key={id} type="button" role="tab" data-tab={id} aria-selected={id === activeTab} tabIndex={id === activeTab ? 0 : -1}
              onClick={() => setTab(id)}>
              {t(`serverEditor.tab.${id}`)}
              {tabsWithErrors.has(id) && <span className="se-dot se-dot-error" data-tip={t("serverEditor.tab.hasErrors")} aria-label={t("serverEditor.tab.hasErrors")} />}
              {id === "extras" && hasNotes && !tabsWithErrors.has(id) && <span className="se-dot" data-tip={t("serverEditor.tab.hasNotes")} aria-label={t("serverEditor.tab.hasNotes")} />}
            </button>
          ))}
        </div>
        <div role="tabpanel" className="se-panel" aria-label={t(`serverEditor.tab.${activeTab}`)}>
          {activeTab === "connection" && (
            <ConnectionTab {...tabProps} password={password} setPassword={setPassword} saveToVault={saveToVault}
              setSaveToVault={setSaveToVault} openOther={openOther} vaultAccounts={vaultAccounts} keyChoice={keyChoice}
              setKeyChoice={setKeyChoice}
              external={{ on: external, item: externalItem, set: setExternalOn, pick: () => setPicking(true) }}
              {...(moving ? { move: { oldName, newName, checked: moveTick, set: setMoveTick } } : {})} />
          )}
          {activeTab === "extras" && <ExtrasTab {...tabProps} tagText={tagText} setTagText={setTagText} aiNotesError={aiError} />}
          {activeTab === "terminal" && <TerminalTab {...tabProps} />}
          {activeTab === "display" && (protocol === "rdp" ? <RdpDisplay {...tabProps} /> : <VncDisplay {...tabProps} />)}
          {activeTab === "device" && <RdpDevice {...tabProps} />}
          {activeTab === "tunnels" && <TunnelsTab {...tabProps} />}
          {activeTab === "advanced" && (protocol === "ssh" ? <SshAdvanced {...tabProps} /> : protocol === "serial" ? <SerialAdvancedTab {...tabProps} /> : <RemoteAdvanced {...tabProps} />)}
        </div>
        {protocol !== "serial" && (
          <div className="se-test">
            {test?.running ? (
              <button type="button" className="button" disabled={protocol !== "ssh"} onClick={cancelTest}>{t("serverEditor.test.cancel")}</button>
            ) : (
              <button type="button" className="button" disabled={busy || remoteTestBlocked} data-tip={remoteTestBlocked ? t("serverEditor.test.afterSaving") : undefined}
                onClick={() => void runTest()}>
                {t("serverEditor.test.run")}
              </button>
            )}
            {remoteTestBlocked && <span className="se-note">{t("serverEditor.test.afterSaving")}</span>}
            {test && <TestReport test={test} ssh={protocol === "ssh"} />}
          </div>
        )}
        {error && <p className="field-error se-error" role="alert">{error}</p>}
      </div>
      {picking && (
        <ItemPicker api={env.api} onClose={() => setPicking(false)} onPick={(ref) => {
          setPicking(false);
          setExternalRef(ref);
          setExternalOn(true);
        }} />
      )}
      {confirm && (
        <Dialog size="small" title={t(confirm.open !== undefined ? "serverEditor.discard.openTitle" : "serverEditor.discard.closeTitle")}
          onClose={() => setConfirm(null)}
          buttons={[
            { id: "keep", label: t("serverEditor.discard.keep") },
            { id: "discard", label: t("serverEditor.discard.discard"), style: "danger" },
            { id: "save", label: t("serverEditor.action.save"), style: "primary" },
          ]}
          onButton={(id) => {
            const open = confirm.open;
            setConfirm(null);
            if (id === "discard") finish(open);
            else if (id === "save") void save(false, open);
          }}>
          <p>{t(confirm.open !== undefined ? "serverEditor.discard.openBody" : "serverEditor.discard.closeBody")}</p>
        </Dialog>
      )}
    </Dialog>
  );
}

/** Whether the known-hosts store holds a key for the host and port. */
async function hostKeyKnown(api: EditorEnv["api"], host: string, port: number): Promise<boolean> {
  const wanted = `${host.trim().toLowerCase()}:${port}`;
  const list = await api.knownHosts.list().catch(() => []);
  return Array.isArray(list) && list.some((k) => isRecord(k) && `${text(k.host).toLowerCase()}:${String(k.port)}` === wanted);
}

function TestReport({ test, ssh }: { test: TestState; ssh: boolean }) {
  const { t } = useI18n();
  if (test.running) {
    return (
      <div className="se-test-report" role="status">
        <strong>{t("serverEditor.test.running")}</strong>
        {!test.keyKnown && <p className="se-note">{t(ssh ? "serverEditor.test.runningSsh" : "serverEditor.test.runningRemote")}</p>}
      </div>
    );
  }
  if (test.canceled) return <p className="se-note" role="status">{t("serverEditor.test.canceled")}</p>;
  if (test.error !== undefined) return <p className="field-error" role="alert">{test.error}</p>;
  const r = test.result ?? {};
  const hops = Array.isArray(r.hops) ? r.hops.filter(isRecord) : [];
  const steps = Array.isArray(r.steps) ? r.steps.filter(isRecord) : [];
  const stateText = (s: unknown) => t(s === "ok" ? "serverEditor.test.ok" : s === "fail" ? "serverEditor.test.fail" : "serverEditor.test.skipped");
  return (
    <div className="se-test-report" role="status">
      <strong>{t(r.ok === true ? "serverEditor.test.succeeded" : "serverEditor.test.failed")}</strong>
      {hops.length > 0 && (
        <ol className="se-hops">
          {hops.map((h, i) => <li key={i}>{text(h.name)}: {stateText(h.state)}{h.state === "fail" && text(h.detail) ? ` (${text(h.detail)})` : ""}</li>)}
        </ol>
      )}
      {steps.length > 0 && (
        <ul className="se-steps">
          {steps.map((s, i) => <li key={i}>{text(s.label)}: {stateText(s.state)}{text(s.detail) ? ` (${text(s.detail)})` : ""}</li>)}
        </ul>
      )}
      {text(r.message) && <p>{text(r.message)}</p>}
    </div>
  );
}
