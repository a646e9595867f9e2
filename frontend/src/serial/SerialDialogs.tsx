/*
 * The serial dialogs of a window: the quick connection, the line settings of
 * a running tab, the error notice, the refused duplicate and the offer to save
 * a closed quick connection to the list.
 */
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import type { FrameStore } from "../frame/store";
import { QUICK_CONNECT_ROLE, readTree } from "../frame/catalogue";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { findTab } from "../panes/layout";
import { newServerDraft } from "../serverEditor/draft";
import { openEditor } from "../serverEditor/opening";
import { readQuickSerialLast, writeQuickSerialLast } from "../storage/local";
import { isLive, type TabRecord } from "../tabs/tab";
import { errorText } from "../terminal/sessionCore";
import { Dialog } from "../ui/Dialog";
import { Dropdown } from "../ui/Dropdown";
import "./serial.css";
import { currentDialog, installSerialActions, onDialogChange, setDialog } from "./actions";
import {
  BAUD_LIST, choosePort, cleanSerial, describe, effectiveBlock, effectiveSerial, findPort, policyBlock, policyLines, portLabel, portValue, PRESETS,
  presetOf, quickTitle, readPolicy, readPortList, serialSummary, validate, type ErrorNotice, type PortInfo, type Problem, type SerialValues,
} from "./model";

type LineValues = Pick<SerialValues, "baud" | "dataBits" | "parity" | "stopBits" | "flow">;
const lineValues = (v: SerialValues): LineValues => ({ baud: v.baud, dataBits: v.dataBits, parity: v.parity, stopBits: v.stopBits, flow: v.flow });
const MANUAL = "\u0000manual";
const TOAST_MS = 2500;

export function SerialHost() {
  const store = useFrameStore();
  const dialog = useSyncExternalStore(onDialogChange, currentDialog);
  useEffect(() => (store.api ? installSerialActions(store, store.api) : undefined), [store]);
  useSaveOffer(store);
  if (!dialog || !store.api) return null;
  const close = () => setDialog(null);
  switch (dialog.type) {
    case "error":
      return <ErrorDialog notice={dialog.notice} onClose={close} api={store.api} />;
    case "quick":
      return <QuickDialog store={store} api={store.api} {...(dialog.port ? { port: dialog.port } : {})} onClose={close} />;
    case "reconfigure":
      return <LineSettingsDialog store={store} api={store.api} tabId={dialog.tabId} onClose={close} />;
    case "duplicate":
      return <DuplicateDialog store={store} tab={dialog.tab} onClose={close} />;
    case "save":
      return <SaveDialog store={store} api={store.api} tab={dialog.tab} onClose={close} />;
  }
}

// ---- ports ----

function usePorts(api: Facade): [PortInfo[], () => void] {
  const [ports, setPorts] = useState<PortInfo[]>([]);
  const refresh = () => void api.serial.listPorts().then((v) => setPorts(readPortList(v)), () => undefined);
  useEffect(() => {
    refresh();
    return api.serial.onPorts(((list: unknown) => setPorts(readPortList(list))) as never);
    // Read once when the picker opens; the event keeps it current.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api]);
  return [ports, refresh];
}

function BaudPicker({ value, list, onChange, label }: { value: number; list: readonly number[]; onChange: (v: number) => void; label: string }) {
  const { t } = useI18n();
  const [manual, setManual] = useState(!list.includes(value));
  return (
    <>
      <label>
        {label}
        <Dropdown aria-label={label} value={manual ? MANUAL : String(value)} onChange={(v) => {
          if (v === MANUAL) setManual(true);
          else {
            setManual(false);
            onChange(Number(v));
          }
        }} options={[...list.map((b) => ({ value: String(b), label: String(b) })), { value: MANUAL, label: t("serial.fields.manualEntry") }]} />
      </label>
      {manual && (
        <label>
          {t("serial.fields.baudCustom")}
          <input type="number" aria-label={t("serial.fields.baudCustom")} min={50} max={4000000} value={Number.isFinite(value) ? value : ""} onChange={(e) => onChange(e.target.value === "" ? Number.NaN : Number(e.target.value))} />
        </label>
      )}
    </>
  );
}

const problemOf = (problems: readonly Problem[], field: Problem["field"]) => problems.find((p) => p.field === field)?.message;

// ---- quick connection ----

function QuickDialog({ store, api, port: givenPort, onClose }: { store: FrameStore; api: Facade; port?: string; onClose: () => void }) {
  const { t } = useI18n();
  const frame = useFrameState();
  const defaults = frame.settings?.serial;
  const [block, setBlock] = useState<Record<string, unknown>>(() => {
    const last = givenPort === undefined ? readQuickSerialLast() : undefined;
    const base = lineValues(effectiveSerial({}, defaults));
    const port = givenPort ?? (typeof last?.port === "string" ? last.port : "");
    const baud = givenPort === undefined && typeof last?.baud === "number" ? last.baud : base.baud;
    return { ...base, port, baud };
  });
  const [manualPort, setManualPort] = useState(givenPort !== undefined);
  const [tried, setTried] = useState(false);
  const [ports, refresh] = usePorts(api);
  const values = effectiveBlock(block, defaults);
  const problems = tried ? validate(block, true) : [];
  const policy = readPolicy(frame.policy);
  const blocked = policyBlock(policy, values.port, values.baud);
  const listed = findPort(block, ports);
  const portText = typeof block.port === "string" ? block.port : "";
  const pickValue = manualPort ? MANUAL : listed ? portValue(listed) : portText ? `\u0000typed` : "";
  const preset = presetOf(values);

  const open = () => {
    setTried(true);
    if (validate(block, true).length > 0 || blocked) return;
    const settings = cleanSerial({ ...values, ...block, port: portText.trim() });
    const port = settings.port as string;
    const baud = values.baud;
    writeQuickSerialLast({ port, baud });
    onClose();
    openQuick(store, settings, port, baud);
  };
  return (
    <Dialog
      title={t("serial.quickDialog.title")}
      onClose={onClose}
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "open", label: t("common.action.open"), style: "primary", disabled: blocked !== null },
      ]}
      onButton={(id) => (id === "open" ? open() : onClose())}
    >
      <p>{t("serial.quickDialog.note")}</p>
      <div className="serial-form">
        <label>
          {t("serial.quickDialog.fieldPort")}
          <Dropdown aria-label={t("serial.quickDialog.fieldPort")} value={pickValue} onChange={(v) => {
            if (v === MANUAL) {
              setManualPort(true);
              setBlock((b) => ({ ...b, port: "", match: undefined }));
              return;
            }
            setManualPort(false);
            const port = ports.find((p) => portValue(p) === v);
            if (port) setBlock((b) => choosePort(b, port));
          }} options={[
            { value: "", label: ports.length === 0 ? t("serial.quickDialog.portNone") : t("serial.quickDialog.portPick"), disabled: true },
            ...(!listed && portText && !manualPort ? [{ value: "\u0000typed", label: t("serial.serialModel.portNotListed", { port: portText }) }] : []),
            ...ports.map((p) => ({ value: portValue(p), label: portLabel(p) })),
            { value: MANUAL, label: t("serial.fields.manualEntry") },
          ]} />
        </label>
        <button type="button" onClick={refresh}>{t("serial.quickDialog.refreshList")}</button>
        {manualPort && (
          <label>
            {t("serial.quickDialog.fieldPortPath")}
            <input type="text" aria-label={t("serial.quickDialog.fieldPortPath")} value={portText} placeholder={t("serial.quickDialog.portPathPlaceholder")}
              onChange={(e) => setBlock((b) => ({ ...b, port: e.target.value, match: undefined }))} />
          </label>
        )}
        {problemOf(problems, "port") && <small className="field-error" role="alert">{problemOf(problems, "port")}</small>}
        <BaudPicker label={t("serial.fields.baud")} value={values.baud === block.baud ? values.baud : Number(block.baud)} list={BAUD_LIST}
          onChange={(baud) => setBlock((b) => ({ ...b, baud }))} />
        {problemOf(problems, "baud") && <small className="field-error" role="alert">{problemOf(problems, "baud")}</small>}
        <div role="group" aria-label={t("serial.quickDialog.presets")}>
          {t("serial.quickDialog.presets")}{" "}
          {PRESETS.map((p) => (
            <button key={p.id} type="button" aria-pressed={preset === p.id} onClick={() => setBlock((b) => ({ ...b, ...p.values }))}>{t(p.labelKey)}</button>
          ))}
        </div>
        <p className="serial-summary">
          {serialSummary(values)}{values.flow !== "none" ? ` · ${t("serial.quickDialog.flowSummary", { flow: values.flow })}` : ""}
        </p>
        {policyLines(policy).map((l) => <p key={l} className="serial-policy">{l}</p>)}
        {blocked && <p role="alert" className="field-error">{blocked}</p>}
      </div>
    </Dialog>
  );
}

/** Focuses a live quick tab on the same port, else opens one with these settings. */
export function openQuick(store: FrameStore, settings: Record<string, unknown>, port: string, baud: number): string {
  const live = store.getState().layout.tabs.find((t) => t.transport === "serial" && !t.serverId && t.serial?.port === port && isLive(t));
  if (live) {
    store.activate(live.id);
    return live.id;
  }
  const id = store.openQuickSerial(port, baud);
  store.updateTab(id, { serial: settings, title: quickTitle(port, baud) });
  return id;
}

// ---- line settings ----

function LineSettingsDialog({ store, api, tabId, onClose }: { store: FrameStore; api: Facade; tabId: string; onClose: () => void }) {
  const { t } = useI18n();
  const frame = useFrameState();
  const tab = findTab(frame.layout, tabId);
  const server = tab?.serverId ? store.server(tab.serverId) : undefined;
  const start = useMemo(() => {
    const block = tab?.serverId ? server?.serial : tab?.serial;
    return lineValues(effectiveSerial({ ...(block ?? {}), ...((tab?.serialApplied as object | undefined) ?? {}) }, frame.settings?.serial));
    // The dialog starts from the values at opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const [values, setValues] = useState<LineValues>(start);
  const [error, setError] = useState<string | null>(null);
  const busy = useRef(false);
  const bauds = useMemo(() => [...new Set([...BAUD_LIST, start.baud])].sort((a, b) => a - b), [start.baud]);
  if (!tab) return null;
  const apply = async () => {
    const problem = problemOf(validate({ port: "-", baud: values.baud }, true), "baud");
    if (problem) {
      setError(problem);
      return;
    }
    const id = tab.sessionId;
    if (!id || busy.current) return;
    busy.current = true;
    try {
      const answer = (await api.serial.reconfigure(id, { ...values })) as { ok?: unknown; summary?: unknown; error?: { message?: unknown } } | null;
      if (answer?.ok !== true) {
        setError(typeof answer?.error?.message === "string" ? answer.error.message : t("terminal.terminalView.unknownError"));
        return;
      }
      const now = findTab(store.getState().layout, tabId);
      if (now) {
        const applied = { ...((now.serialApplied as object | undefined) ?? {}), ...values };
        const quick = !now.serverId && now.serial;
        const port = typeof now.serial?.port === "string" ? now.serial.port : "";
        const defaultTitle = quick && now.title === quickTitle(port, effectiveSerial(now.serial, frame.settings?.serial).baud);
        store.updateTab(tabId, {
          serialApplied: applied,
          ...(quick ? { serial: { ...now.serial, ...values } } : {}),
          ...(defaultTitle ? { title: quickTitle(port, values.baud) } : {}),
        });
      }
      onClose();
      const summary = typeof answer.summary === "string" ? answer.summary : serialSummary(values);
      store.toast({ tone: "info", text: t("shell.app.lineSettingsChanged", { summary }), duration: TOAST_MS });
    } catch (e) {
      setError(errorText(e));
    } finally {
      busy.current = false;
    }
  };
  const set = <K extends keyof LineValues>(key: K, value: LineValues[K]) => setValues((v) => ({ ...v, [key]: value }));
  return (
    <Dialog
      title={t("serial.reconfigDialog.title")}
      onClose={onClose}
      buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "apply", label: t("serial.reconfigDialog.apply"), style: "primary" }]}
      onButton={(id) => (id === "apply" ? void apply() : onClose())}
    >
      <p>{t("serial.reconfigDialog.note")}</p>
      <div className="serial-form">
        <BaudPicker label={t("serial.fields.baud")} value={values.baud} list={bauds} onChange={(baud) => set("baud", baud)} />
        <label>
          {t("serial.fields.dataBits")}
          <Dropdown aria-label={t("serial.fields.dataBits")} value={String(values.dataBits)} onChange={(v) => set("dataBits", Number(v))}
            options={[5, 6, 7, 8].map((n) => ({ value: String(n), label: String(n) }))} />
        </label>
        <label>
          {t("serial.fields.parity")}
          <Dropdown aria-label={t("serial.fields.parity")} value={values.parity} onChange={(v) => set("parity", v)} options={[
            { value: "none", label: t("serial.reconfigDialog.parityNone") },
            { value: "odd", label: t("serial.reconfigDialog.parityOdd") },
            { value: "even", label: t("serial.reconfigDialog.parityEven") },
            { value: "mark", label: "Mark (M)" },
            { value: "space", label: "Space (S)" },
          ]} />
        </label>
        <label>
          {t("serial.fields.stopBits")}
          <Dropdown aria-label={t("serial.fields.stopBits")} value={String(values.stopBits)} onChange={(v) => set("stopBits", Number(v))}
            options={[1, 2].map((n) => ({ value: String(n), label: String(n) }))} />
        </label>
        <label>
          {t("serial.fields.flowControl")}
          <Dropdown aria-label={t("serial.fields.flowControl")} value={values.flow} onChange={(v) => set("flow", v)} options={[
            { value: "none", label: t("serial.fields.flowNone") },
            { value: "xonxoff", label: "XON/XOFF" },
            { value: "rtscts", label: "RTS/CTS" },
          ]} />
        </label>
        <p className="serial-summary">{serialSummary(values)}</p>
        {error && <p role="alert" className="field-error">{error}</p>}
      </div>
    </Dialog>
  );
}

// ---- notices ----

function ErrorDialog({ notice, onClose, api }: { notice: ErrorNotice; onClose: () => void; api: Facade }) {
  const { t } = useI18n();
  const [copied, setCopied] = useState<"copied" | "failed" | null>(null);
  const command = notice.command;
  return (
    <Dialog title={notice.title} size="small" icon="warning" onClose={onClose} buttons={[{ id: "close", label: t("common.action.close") }]} onButton={onClose}>
      {notice.body.split("\n").map((l, i) => <p key={i}>{l}</p>)}
      {command && (
        <p>
          <code>{command}</code>{" "}
          <button type="button" onClick={() => void api.term.clipboardWrite(command).then(() => setCopied("copied"), () => setCopied("failed"))}>
            {copied === "copied" ? t("serial.errorDialog.copied") : t("serial.errorDialog.copyCommand")}
          </button>
        </p>
      )}
      {command && copied === "failed" && <p role="alert" className="field-error">{t("serial.errorDialog.copyFailed")}</p>}
      {notice.code === "permission" && <p>{t("serial.errorDialog.groupNote")}</p>}
      {notice.code !== "permission" && notice.message && notice.message !== notice.body && <p>{notice.message}</p>}
    </Dialog>
  );
}

function DuplicateDialog({ store, tab, onClose }: { store: FrameStore; tab: TabRecord; onClose: () => void }) {
  const { t } = useI18n();
  const copy = () => {
    const server = tab.serverId ? store.server(tab.serverId) : undefined;
    const source = (server ? server.serial : tab.serial) ?? {};
    const { match: _m, ...rest } = source as Record<string, unknown>;
    void _m;
    const draft = {
      ...newServerDraft(server?.groupId ?? null), protocol: "serial", port: 0, serial: { ...rest, port: "" },
      ...(server ? { name: t("shell.app.tabCopyName", { title: tab.title }) } : {}),
    };
    onClose();
    openEditor({ kind: "new", draft });
  };
  return (
    <Dialog title={t("shell.app.cannotDuplicateTab")} size="small" onClose={onClose}
      buttons={[{ id: "close", label: t("common.action.close") }, { id: "copy", label: t("shell.app.copyLineSettingsOnly"), style: "primary" }]}
      onButton={(id) => (id === "copy" ? copy() : onClose())}>
      <p>{t("shell.app.serialDupExplain")}</p>
    </Dialog>
  );
}

// ---- save offer ----

/** Offers to save each quick tab that went away after it was open once (not by a move). */
function useSaveOffer(store: FrameStore): void {
  const frame = useFrameState();
  const known = useRef(new Map<string, TabRecord>());
  useEffect(() => {
    const now = new Map(frame.layout.tabs.map((t) => [t.id, t]));
    for (const [id, tab] of known.current) {
      if (now.has(id)) continue;
      const quick = tab.transport === "serial" && !tab.serverId && tab.serial;
      if (quick && tab.serialWasOpen === true && tab.serialOffered !== true && !store.wasHandedOver(id) && !currentDialog()) {
        setDialog({ type: "save", tab: { ...tab, serialOffered: true } });
      }
    }
    known.current = now;
  }, [frame.layout.tabs, store]);
}

/** The quick settings as a catalogue block: port and match, and only what differs from the defaults. */
export function savedBlock(settings: Readonly<Record<string, unknown>>, defaults: unknown): Record<string, unknown> {
  const clean = cleanSerial(settings);
  const base = effectiveSerial({}, defaults) as unknown as Record<string, unknown>;
  const out: Record<string, unknown> = { port: clean.port };
  if (clean.match) out.match = clean.match;
  for (const [key, value] of Object.entries(clean)) {
    if (key !== "port" && key !== "match" && key in base && base[key] !== value) out[key] = value;
  }
  return out;
}

function SaveDialog({ store, api, tab, onClose }: { store: FrameStore; api: Facade; tab: TabRecord; onClose: () => void }) {
  const { t } = useI18n();
  const frame = useFrameState();
  const settings = tab.serial ?? {};
  const defaults = frame.settings?.serial;
  const titleForm = quickTitle(typeof settings.port === "string" ? settings.port : "", effectiveBlock(settings, defaults).baud);
  const [name, setName] = useState(titleForm);
  const save = async () => {
    const chosen = name.trim() || titleForm;
    onClose();
    try {
      let groupId = store.getState().tree.groups.find((g) => !g.parentId)?.id ?? null;
      if (!groupId) {
        const tree = readTree(await api.servers.saveGroup({ id: "", name: t("shell.tree.quickConnectLabel"), parentId: null, order: 0, builtin: QUICK_CONNECT_ROLE }));
        groupId = tree.groups.find((g) => !g.parentId)?.id ?? null;
      }
      await api.servers.saveServer({
        id: "", name: chosen, host: "", port: 0, groupId, order: 0, protocol: "serial", serial: savedBlock(settings, defaults),
      });
      store.toast({ tone: "success", text: t("shell.app.quickSavedToList", { name: chosen }), duration: TOAST_MS });
    } catch (error) {
      store.toast({ tone: "error", text: errorText(error) });
    }
  };
  return (
    <Dialog title={t("shell.app.saveToListTitle")} size="small" onClose={onClose}
      buttons={[{ id: "skip", label: t("shell.app.dontSave") }, { id: "save", label: t("common.action.save"), style: "primary" }]}
      onButton={(id) => (id === "save" ? void save() : onClose())}>
      <p>{t("shell.app.quickSaveExplain", { summary: describe(settings, defaults) })}</p>
      <label>
        {t("shell.app.nameLabel")}
        <input type="text" aria-label={t("shell.app.nameLabel")} value={name} onChange={(e) => setName(e.target.value)} />
      </label>
    </Dialog>
  );
}
