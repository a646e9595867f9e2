/*
 * The terminal tab: the emulator in the pane, its banners, and the session
 * behind it (SSH, a local shell or tool, a serial line; see drivers.ts). The
 * rules live in the drivers and the key, paste and OSC modules; this component
 * wires them to the emulator, the frame and the API.
 */
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { actionHandler, registerTabHooks, type TabViewProps } from "../frame/registrations";
import { readStatus } from "../vault/model";
import type { CatalogueServer } from "../frame/catalogue";
import type { Facade } from "../ipc/facade";
import { useI18n } from "../i18n";
import { activeTheme, mergeThemeList } from "../theme/runtime";
import { firstFont, familyFor } from "../terminalSettings/fields";
import { MODAL_SELECTOR } from "../commands/keyDispatch";
import { ContextMenu } from "../ui/ContextMenu";
import { afterKeys } from "../ui/keysHeld";
import { TerminalBanner } from "./Banners";
import { jumpChainRefused } from "../policy/jump";
import { resolveChain } from "../serverEditor/jump";
import { joinedSelection } from "./copy";
import { requestTerminalDrop } from "./drops";
import { FindBar } from "./FindBar";
import { EmulatorHost } from "./host";
import { keyAction, menuShortcuts, type KeySettings } from "./keys";
import { CommandTracker, folderFromOsc7, NotificationAssembler, parseOsc52, parseOsc777, parseOsc9, type Notice } from "./osc";
import { onProgress, progressOf } from "./pageEvents";
import { promptLine } from "./promptLine";
import { pastePlan, stripPasteMarkers, type PastePlan, type PasteSettings } from "./paste";
import { PasteDialog } from "./PasteDialog";
import { offerPasteHint, wantsPasteHint } from "./pasteHint";
import { scrollbackFileName, scrollbackText } from "./saveName";
import { FastScroll } from "./scroll";
import { driverFor } from "./drivers";
import { askUsername } from "./username";
import type { Banner, DuplicatePlan, MoveSnapshot, RestoreDescriptor } from "./session";
import { line } from "./sessionCore";
import type { TerminalDriver } from "./transport";
import { serialMenuEntries, showSerialError } from "../serial/actions";
import { effectiveTerminal, emulatorOptions, type TerminalSettings } from "./settings";
import { stepZoom, WheelZoom, zoomedFontSize } from "./zoom";
import { guardApi, guardStatus } from "../guard/api";
import { checkPaste } from "../guard/answers";
import { TerminalInputGate } from "../guard/gate";
import { useGuardGateUi } from "../guard/gateUi";
import type { GuardDecision } from "../guard/model";
import { pasteCheckWanted, pasteNeedsConfirm } from "../guard/pasteGuard";
import { registerTerminalHandle } from "../ai/target";
import { lastLines } from "../ai/terminalLines";
import { InlineSlot } from "../ai/InlineSlot";
import { chatStoreOf } from "../ai/windowStore";
import { CliBand } from "../localshell/CliBand";
import { commandKeyText, getCommand, runCommand } from "../commands/registry";
import { activeTab } from "../panes/layout";
import { section } from "../settings/edit";
import { useTerminalViewCommands } from "./viewCommands";
import { readKeybindings, terminalFindChord } from "../commands/shortcuts";
import "./terminal.css";

export function TerminalView(props: TabViewProps) {
  const store = useFrameStore();
  if (!store.api) return <div className="terminal-view" />;
  return <TerminalTab {...props} api={store.api} />;
}

function restoreOf(value: unknown): RestoreDescriptor | null {
  if (typeof value !== "object" || value === null) return null;
  const r = value as Record<string, unknown>;
  if (typeof r.sessionId !== "string") return null;
  const size = r.size as { cols?: unknown; rows?: unknown } | null | undefined;
  return {
    sessionId: r.sessionId,
    snapshot: typeof r.snapshot === "string" ? r.snapshot : null,
    fromSeq: typeof r.fromSeq === "number" ? r.fromSeq : null,
    size: size && typeof size.cols === "number" && typeof size.rows === "number" ? { cols: size.cols, rows: size.rows } : null,
    ...(typeof r.notice === "string" ? { notice: r.notice } : {}),
  };
}

const str = <T extends string>(v: unknown, d: T) => (typeof v === "string" ? (v as T) : d);

function keySettings(s: TerminalSettings): KeySettings {
  return {
    copyKeys: s.copyKeys === "smart" ? "smart" : "shift",
    ctrlW: s.ctrlW === "closeTab" ? "closeTab" : "shell",
    backspaceKey: s.backspaceKey === "ctrlH" ? "ctrlH" : "del",
    deleteKey: s.deleteKey === "del" ? "del" : "vt",
    disconnectKeys: s.disconnectKeys !== false,
  };
}

function pasteSettings(s: TerminalSettings): PasteSettings {
  return {
    pasteConfirm: s.pasteConfirm === "always" || s.pasteConfirm === "off" ? s.pasteConfirm : "prod",
    pasteLargeBytes: typeof s.pasteLargeBytes === "number" ? s.pasteLargeBytes : 5120,
    pasteNormalizeNewlines: s.pasteNormalizeNewlines !== false,
    pasteTrim: s.pasteTrim === true,
  };
}

interface PasteAsk {
  readonly plan: PastePlan;
  /** The guard's decision when the paste was screened. */
  readonly decision: GuardDecision | null;
}

interface ClipboardAsk {
  readonly text: string;
  readonly bytes: number;
}

function TerminalTab({ tab, active, api }: TabViewProps & { api: Facade }) {
  const store = useFrameStore();
  const frame = useFrameState();
  const { t } = useI18n();
  const server: CatalogueServer | undefined = store.server(tab.serverId);
  const platform = frame.info.platform ?? "linux";
  const settings = useMemo(
    () => effectiveTerminal(frame.settings, server?.terminal, frame.policy, platform),
    [frame.settings, server?.terminal, frame.policy, platform],
  );
  const theme = useMemo(
    () => activeTheme({ list: mergeThemeList(frame.userThemes), preview: frame.themePreview, savedThemeId: str(frame.settings?.themeId, "") || null }),
    [frame.userThemes, frame.themePreview, frame.settings],
  );
  const [zoom, setZoom] = useState(100);
  const fontFamily = familyFor(firstFont(settings.useThemeFont !== false && theme.font?.terminalFamily ? theme.font.terminalFamily : settings.fontFamily));
  const options = useMemo(
    () => emulatorOptions(settings, theme, zoomedFontSize(settings.fontSize as number, zoom), fontFamily),
    [settings, theme, zoom, fontFamily],
  );
  const production = !tab.transport && server?.environment === "prod";

  const pane = useRef<HTMLDivElement>(null);
  const hostRef = useRef<EmulatorHost | null>(null);
  const sessionRef = useRef<TerminalDriver | null>(null);
  const latest = useRef({ settings, active, production, tab, options, server, serialDefaults: frame.settings?.serial, policy: frame.policy, tree: frame.tree });
  latest.current = { settings, active, production, tab, options, server, serialDefaults: frame.settings?.serial, policy: frame.policy, tree: frame.tree };
  const [banner, setBanner] = useState<Banner>(null);
  const [clipboardAsk, setClipboardAsk] = useState<ClipboardAsk | null>(null);
  const [paste, setPaste] = useState<PasteAsk | null>(null);
  const [flash, setFlash] = useState(0);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const menuKeys = menuShortcuts(keySettings(settings).copyKeys, platform === "darwin",
    terminalFindChord(readKeybindings(frame.settings?.keybindings)));
  const [finding, setFinding] = useState(false);
  const [sessionId, setSessionId] = useState<string | null>(null);
  useSyncExternalStore(onProgress, () => progressOf(sessionId));
  const title = useRef("");
  const clipboardAlways = useRef<() => void>(() => undefined);
  const writeClipboardRef = useRef<(ask: ClipboardAsk) => void>(() => undefined);
  const pasteCheckedRef = useRef<(text: string, decision: GuardDecision | null) => void>(() => undefined);
  const actions = useRef<{ copy(): void; pasteClipboard(primary?: boolean): void } | null>(null);
  const gateRef = useRef<TerminalInputGate | null>(null);
  // SSH and local shells go through the input gate; serial lines and tool tabs do not.
  const gated = !tab.transport || tab.transport === "localshell";
  const local = tab.transport === "localshell";
  const guard = useGuardGateUi({
    tabKey: tab.id,
    local,
    onOpenSettings: () => void store.openSettings({ category: "security", row: "guard.enabled" }),
    onOpenRules: () => void store.openSettings({ category: "security", row: "guard.rules" }),
  });

  useEffect(() => {
    const element = pane.current;
    if (!element) return;
    const now = () => latest.current;
    const host = new EmulatorHost(element, {
      options: now().options,
      renderer: settings.renderer === "dom" ? "dom" : "auto",
      shown: now().active,
      unicode11: settings.unicode11 !== false,
      links: settings.links === "off" || settings.links === "click" ? settings.links : "ctrlClick",
      openLink: (url) => void api.term.openLink(url).catch(() => undefined),
      onRenderer: () => undefined,
      onScaleChange: () => {
        const t = hostRef.current?.term;
        if (t) sessionRef.current?.resized(t.cols, t.rows);
      },
    });
    hostRef.current = host;
    const term = host.term;
    const tracker = new CommandTracker();
    const assembler = new NotificationAssembler();
    const duplicate: DuplicatePlan | null = tab.duplicateOf
      ? {
        source: tab.duplicateOf, shared: tab.duplicateShared === true,
        ...(tab.duplicateCwd ? { folder: tab.duplicateCwd } : { askFolder: settings.duplicateKeepsCwd !== false }),
      }
      : null;
    let gate: TerminalInputGate | null = null;
    let lastSessionId: string | null = null;
    // The gate hears of every output before the emulator draws it.
    const screen = {
      get cols() {
        return host.cols;
      },
      get rows() {
        return host.rows;
      },
      write: (text: string, done?: () => void) => {
        gate?.noteOutput();
        host.write(text, done);
      },
      fit: () => host.fit(),
      resize: (cols: number, rows: number) => host.resize(cols, rows),
      serialize: (scrollback?: number) => host.serialize(scrollback),
      writeConnectingLine: (text: string) => host.writeConnectingLine(text),
      eraseConnectingLine: () => host.eraseConnectingLine(),
      writeBanner: (text: string) => host.writeBanner(text),
    };
    const session = driverFor({
      api, screen,
      tab: () => now().tab,
      server: () => now().server,
      settings: () => now().settings as Record<string, unknown>,
      serialDefaults: () => now().serialDefaults,
      ssh: () => ({
        serverId: tab.serverId,
        target: () => {
          const current = now().server;
          return { host: current?.host ?? "", port: current?.port ?? 22, serverName: current?.name, user: current?.username, environment: current?.environment };
        },
        duplicate,
        shell: () => ({ alternate: term.buffer.active.type === "alternate", title: title.current, commandRunning: tracker.running }),
        resetShell: () => tracker.reset(),
        jumpRefused: () => {
          const chain = resolveChain(now().tree.servers, tab.serverId);
          return chain.ok && jumpChainRefused(now().policy, chain.hops.map((h) => h.host));
        },
        ...(typeof tab.vimPath === "string" ? { vimPath: tab.vimPath } : {}),
      }),
      frame: {
        state: (state, cancelled) => store.updateTab(tab.id, { state, cancelled: cancelled === true }),
        sessionId: (id) => {
          // A new session (a reconnect) starts with no line typed.
          if (id !== lastSessionId) gate?.resetLine();
          lastSessionId = id;
          setSessionId(id);
          store.updateTab(tab.id, { sessionId: id ?? undefined });
        },
        recording: (on) => store.updateTab(tab.id, { recording: on }),
        banner: setBanner,
        size: () => undefined,
        unlockVault: async () => {
          const unlock = actionHandler("vault.requestUnlock");
          return unlock ? (await unlock()) === true : false;
        },
        askUsername: () => askUsername(store, now().tab),
        vimEnded: () => void store.closeTab(tab.id),
      },
      serialTab: {
        wasOpen: () => {
          if (now().tab.serialWasOpen !== true) store.updateTab(tab.id, { serialWasOpen: true });
        },
        showError: showSerialError,
      },
    });
    sessionRef.current = session;
    if (gated) {
      gate = new TerminalInputGate({
        term,
        api: guardApi,
        ui: guard.ui,
        send: (data) => session.typed(data),
        sessionId: () => session.sessionId,
        serverId: () => now().tab.serverId ?? null,
        serverLevel: () => (typeof now().server?.guard === "string" ? (now().server!.guard as string) : undefined),
        status: guardStatus,
      });
    }
    gateRef.current = gate;
    const typed = (data: string) => (gate ? gate.onData(data) : session.typed(data));

    let alwaysClipboard = false;
    const notify = (notice: Notice | null) => {
      if (notice && now().settings.notify !== false) store.reportNotice(tab.id, notice.kind, notice.text);
    };
    const folder = (path: string | null) => {
      if (path !== null) store.updateTab(tab.id, { shellCwd: path });
    };
    const writeClipboard = (ask: ClipboardAsk) => {
      api.term.clipboardWrite(ask.text).then(() => {
        const id = session.sessionId;
        if (id && !now().tab.transport) api.ssh.osc52Written(id, ask.bytes);
      }, () => undefined);
    };
    const offs = [
      term.parser.registerOscHandler(7, (data) => (folder(folderFromOsc7(data)), true)),
      term.parser.registerOscHandler(9, (data) => {
        const r = parseOsc9(data);
        if (r && "folder" in r) folder(r.folder);
        else if (r) notify(r.notice);
        return true;
      }),
      term.parser.registerOscHandler(99, (data) => (notify(assembler.feed(data)), true)),
      term.parser.registerOscHandler(777, (data) => (notify(parseOsc777(data)), true)),
      term.parser.registerOscHandler(133, (data) => {
        const s = now().settings;
        gate?.noteOsc133(data);
        const threshold = s.notify !== false && typeof s.notifyLongSec === "number" ? s.notifyLongSec : 0;
        notify(tracker.feed(data, threshold));
        return true;
      }),
      term.parser.registerOscHandler(52, (data) => {
        const ask = parseOsc52(data);
        const mode = now().settings.osc52;
        if (!ask || mode === "off" || (mode !== "allow" && mode !== "ask")) return true;
        if (mode === "allow" || alwaysClipboard) writeClipboard(ask);
        else setClipboardAsk(ask);
        return true;
      }),
      term.onBell(() => {
        const s = now().settings;
        if (s.bell === "flash" && now().active) setFlash((n) => n + 1);
        if (s.bell === "sound") beep();
        if (s.bellNotify !== false) notify({ kind: "bell", text: "" });
      }),
      term.onData(typed),
      term.onResize(({ cols, rows }) => session.resized(cols, rows)),
      term.onTitleChange((text) => {
        title.current = text;
      }),
    ];
    clipboardAlways.current = () => {
      alwaysClipboard = true;
    };
    writeClipboardRef.current = writeClipboard;

    const selectedText = () => {
      const text = term.getSelection();
      const range = term.getSelectionPosition();
      const buffer = term.buffer.active;
      if (!text || !range || buffer.type !== "alternate") return text;
      const rows: string[] = [];
      for (let y = range.start.y; y <= range.end.y; y++) rows.push(buffer.getLine(y)?.translateToString(false) ?? "");
      return joinedSelection(rows, range.start.x, range.end.x, term.cols, text) ?? text;
    };
    // A screened paste is typed past the gate, its lines remembered for their Enter; an unscreened one
    // (the check failed) goes through the gate, which holds its lines again.
    const pasteChecked = (text: string, decision: GuardDecision | null) => {
      if (!gate || !decision) return term.paste(text);
      if (decision.verdict.action !== "block") gate.rememberPaste(text, decision.checkId);
      gate.passthrough(() => term.paste(text));
    };
    const copy = () => {
      const text = selectedText();
      if (text) void api.term.clipboardWrite(text).catch(() => undefined);
    };
    const doPaste = (raw: string) => {
      const plan = pastePlan(raw, pasteSettings(now().settings), now().production);
      if (!plan) return;
      const n = now();
      const screened = gate !== null && (local || typeof n.tab.serverId === "string") && /[\r\n]/.test(plan.text)
        && pasteCheckWanted(n.server?.guard, guardStatus());
      if (!screened) {
        if (plan.needsDialog) setPaste({ plan, decision: null });
        else term.paste(plan.text);
        return;
      }
      void checkPaste(n.tab.serverId ?? null, session.sessionId, plan.text).then((decision) => {
        if (decision?.verdict.action === "warn") guard.ui.showBand(decision.verdict.hits);
        if (plan.needsDialog || pasteNeedsConfirm(decision)) setPaste({ plan, decision });
        else pasteChecked(plan.text, decision);
      });
    };
    const pasteClipboard = (primary = false) => {
      api.term.clipboardRead(primary).then((text) => {
        if (typeof text === "string") doPaste(text);
      }, () => undefined);
    };
    actions.current = { copy, pasteClipboard };
    pasteCheckedRef.current = pasteChecked;

    term.attachCustomKeyEventHandler((event) => {
      if (event.type !== "keydown") return true;
      const findKey = terminalFindChord(readKeybindings(store.getState().settings?.keybindings));
      const keys = { ...keySettings(now().settings), findKey };
      if (wantsPasteHint(event, keys.copyKeys, platform === "darwin")) offerPasteHint(store);
      const action = keyAction(event, keys, {
        mac: platform === "darwin", connecting: session.connecting, hasSelection: term.hasSelection(),
        disconnectedFor: session.disconnectedFor(),
      });
      if (action === null) return true;
      event.preventDefault();
      if (action === "copy") copy();
      else if (action === "paste") pasteClipboard();
      else if (action === "cancelConnect") session.cancel();
      else if (action === "reconnect") session.reconnect();
      else if (action === "closeTab") void store.closeTab(tab.id);
      else if (action === "find") setFinding(true);
      else typed(action.send);
      return false;
    });

    const wheel = new WheelZoom();
    const fast = new FastScroll();
    const onWheel = (event: WheelEvent) => {
      const s = now().settings;
      if (term.modes.mouseTrackingMode === "none" && term.buffer.active.type === "normal") {
        const rowHeight = element.clientHeight / Math.max(term.rows, 1);
        const sensitivity = typeof s.wheelSensitivity === "number" ? s.wheelSensitivity : 1;
        const lines = fast.feed(event, s.fastScrollModifier, rowHeight, term.rows, sensitivity);
        if (lines !== null) {
          event.preventDefault();
          event.stopPropagation();
          if (lines !== 0) term.scrollLines(lines);
          return;
        }
      }
      if (!event.ctrlKey || s.fastScrollModifier === "ctrl") return;
      event.preventDefault();
      event.stopPropagation();
      const step = wheel.feed(event.deltaY, event.deltaMode);
      if (step) setZoom((z) => stepZoom(z, step));
    };
    let middleAt = 0;
    const onPasteEvent = (event: ClipboardEvent) => {
      // The paste is ours alone: the emulator's own input listener would paste it too.
      event.preventDefault();
      event.stopPropagation();
      if (Date.now() - middleAt < 300) return;
      const text = event.clipboardData?.getData("text/plain");
      if (text) doPaste(text);
    };
    const plainMouse = (event: MouseEvent) => term.modes.mouseTrackingMode === "none" || event.shiftKey;
    const onMouseUp = (event: MouseEvent) => {
      const s = now().settings;
      if (event.button === 1 && plainMouse(event)) {
        // The page's own middle-click paste would come on top of ours, and of
        // the page's selection rather than the system's.
        event.preventDefault();
        middleAt = Date.now();
        if (s.middleClickPaste === "clipboard") pasteClipboard();
        else if (s.middleClickPaste === "primary" && platform === "linux") pasteClipboard(true);
      } else if (event.button === 0 && s.copyOnSelect === true && term.hasSelection()) {
        const text = term.getSelection();
        void api.term.clipboardWrite(text).catch(() => undefined);
        if (platform === "linux") void api.term.clipboardWrite(text, true).catch(() => undefined);
      }
    };
    const onContextMenu = (event: MouseEvent) => {
      if (!plainMouse(event)) return;
      event.preventDefault();
      const mode = now().settings.rightClick;
      if (mode === "paste") pasteClipboard();
      else if (mode === "copyOrPaste") (term.hasSelection() ? copy() : pasteClipboard());
      else {
        // The menu's tab commands act on the active tab: this one.
        store.activate(tab.id);
        setMenu({ x: event.clientX, y: event.clientY });
      }
    };
    element.addEventListener("wheel", onWheel, { passive: false, capture: true });
    element.addEventListener("paste", onPasteEvent, true);
    element.addEventListener("mouseup", onMouseUp);
    element.addEventListener("contextmenu", onContextMenu);

    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => host.fit()) : null;
    observer?.observe(element);
    void document.fonts?.ready.then(() => hostRef.current === host && host.fontsLoaded());

    let pendingMove: MoveSnapshot | null = null;
    const hooksOff = registerTabHooks(tab.id, {
      busy: () => ({
        alternate: term.buffer.active.type === "alternate",
        ...(title.current ? { title: title.current } : {}),
        recentOutput: session.recentOutput(),
      }),
      snapshot: async () => {
        const snap = await session.moveSnapshot(() => host.drained()).catch(() => null);
        pendingMove = snap;
        return snap ? { snapshot: snap.snapshot, lastSeq: snap.lastSeq, size: { cols: snap.cols, rows: snap.rows } } : null;
      },
      moveFailed: () => {
        pendingMove?.resume();
        pendingMove = null;
      },
      promptLine: () => promptLine(term.buffer.active),
    });
    // What the AI views read of this terminal and how they put a command on its input line.
    const aiOff = registerTerminalHandle(tab.id, {
      getSelection: () => selectedText(),
      getLines: (n) => lastLines(term.buffer.active, n, (y) => host.isBannerRow(y)),
      getPromptLine: () => promptLine(term.buffer.active),
      isBracketedPaste: () => term.modes.bracketedPasteMode,
      paste: (text) => {
        const clean = stripPasteMarkers(text);
        if (gate) gate.passthrough(() => term.paste(clean));
        else term.paste(clean);
      },
      rememberInsert: (text, checkId) => gate?.rememberInsert(text, checkId),
      focus: () => term.focus(),
      onSelectionChange: (handler) => {
        const sub = term.onSelectionChange(handler);
        return () => sub.dispose();
      },
      cursorBox: () => {
        const rows = term.rows;
        const height = element.clientHeight;
        if (rows <= 0 || height <= 0) return null;
        const rowHeight = height / rows;
        const y = term.buffer.active.cursorY;
        return { top: y * rowHeight, bottom: (y + 1) * rowHeight, hostHeight: height };
      },
    });

    // WebKit on macOS can leave a stale frame after the window was hidden.
    const repaint = () => term.refresh(0, term.rows - 1);
    const onVisible = () => {
      if (document.visibilityState === "visible") repaint();
    };
    if (platform === "darwin") {
      window.addEventListener("focus", repaint);
      document.addEventListener("visibilitychange", onVisible);
    }
    const probes = setInterval(() => session.probeTick(), 500);
    const restore = restoreOf(tab.restore);
    if (restore) void session.restore(restore);
    else void session.connect();

    return () => {
      clearInterval(probes);
      window.removeEventListener("focus", repaint);
      document.removeEventListener("visibilitychange", onVisible);
      hooksOff();
      aiOff();
      observer?.disconnect();
      element.removeEventListener("wheel", onWheel, { capture: true });
      element.removeEventListener("paste", onPasteEvent, true);
      element.removeEventListener("mouseup", onMouseUp);
      element.removeEventListener("contextmenu", onContextMenu);
      for (const off of offs) off.dispose();
      gate?.dispose();
      gateRef.current = null;
      session.dispose();
      host.dispose();
      hostRef.current = null;
      sessionRef.current = null;
    };
    // The emulator and session live as long as the tab's view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => hostRef.current?.setOptions(options), [options]);
  // Local files dropped on a connected SSH terminal go up into its folder through the side panel.
  useEffect(() => {
    if (tab.transport) return;
    return api.local.onDropPaths(((payload: { paths: string[]; x: number; y: number }) => {
      const r = pane.current?.getBoundingClientRect();
      const now = latest.current.tab;
      if (!r || !latest.current.active || now.state !== "connected" || !now.sessionId) return;
      if (payload.x < r.left || payload.x >= r.right || payload.y < r.top || payload.y >= r.bottom) return;
      requestTerminalDrop(tab.id, payload.paths);
      store.activate(tab.id);
      store.selectSidebar("files");
    }) as never);
  }, [api, store, tab.id, tab.transport]);
  useEffect(() => {
    hostRef.current?.setShown(active);
    if (active) hostRef.current?.fit();
  }, [active]);
  // A terminal that mounts after its pane was asked to take the keyboard (the emulator loads late) takes it.
  const focusAsked = frame.focusRequest?.tab === tab.id ? frame.focusRequest.seq : 0;
  const focusTaken = useRef(0);
  useEffect(() => {
    if (!active || focusAsked === 0 || focusTaken.current === focusAsked) return;
    focusTaken.current = focusAsked;
    afterKeys(() => {
      if (!document.activeElement?.closest(MODAL_SELECTOR)) hostRef.current?.term.focus();
    });
  }, [active, focusAsked]);
  const reconnectKey = useRef(tab.reconnectKey);
  useEffect(() => {
    if (reconnectKey.current === tab.reconnectKey) return;
    reconnectKey.current = tab.reconnectKey;
    sessionRef.current?.reconnect();
  }, [tab.reconnectKey]);
  useEffect(() => {
    if (flash === 0) return;
    const timer = setTimeout(() => setFlash(0), 260);
    return () => clearTimeout(timer);
  }, [flash]);

  const focus = () => hostRef.current?.term.focus();
  const answerClipboard = (answer: "allow" | "always" | "deny") => {
    const ask = clipboardAsk;
    setClipboardAsk(null);
    if (ask && answer !== "deny") {
      if (answer === "always") clipboardAlways.current();
      writeClipboardRef.current(ask);
    }
    focus();
  };
  const saveScrollback = () => {
    const host = hostRef.current;
    if (!host) return;
    const text = scrollbackText(host.term.buffer.active, (y) => host.isBannerRow(y));
    api.term.saveText(text, scrollbackFileName(server?.name, new Date())).catch((error: unknown) => {
      host.write(line("\x1b[31m", `[${t("terminal.terminalView.saveFailed")}] ${error instanceof Error ? error.message : String(error)}`));
    });
  };
  useTerminalViewCommands(active && activeTab(frame.layout)?.id === tab.id, {
    saveScrollback,
    clearAll: () => hostRef.current?.term.clear(),
  });
  const session = sessionRef.current;
  const tabCommand = (id: string, label: string, separatorBefore = false) => {
    const command = getCommand(id);
    const shortcut = commandKeyText(id, platform === "darwin");
    return {
      label, separatorBefore, disabled: command?.enabled !== true, ...(shortcut ? { shortcut } : {}),
      ...(command?.disabledReason ? { reason: command.disabledReason } : {}),
      run: () => void runCommand(id),
    };
  };
  const tabEntries = () => [
    tabCommand("tab.duplicate", t("terminal.menu.duplicate"), true),
    tabCommand("view.split", t("terminal.menu.splitRight")),
    tabCommand("view.splitLeft", t("terminal.menu.splitLeft")),
    ...(!tab.transport ? [tabCommand("session.sftpTab", t("terminal.menu.openSftp"))] : []),
  ];

  return (
    <div className="terminal-view">
      <CliBand tab={tab} />
      {production && showProdBanner(frame.settings) && <div className="terminal-prod-notice">{t("terminal.terminalView.prodNotice")}</div>}
      <TerminalBanner
        banner={banner}
        server={server && !tab.transport ? { host: server.host, port: server.port } : null}
        progress={progressOf(sessionId)}
        disconnectKeys={settings.disconnectKeys !== false}
        onCancel={() => session?.cancel()}
        onReconnect={() => session?.reconnect()}
        onCancelCountdown={() => session?.cancelCountdown()}
        {...(readStatus(frame.vault)?.masterPasswordEnabled !== true ? {
          onSetMaster: () => void Promise.resolve(actionHandler("vault.requestMasterSetup")?.()).then(
            (made) => { if (made === true) session?.reconnect(); }, () => undefined),
        } : {})}
      />
      {clipboardAsk && (
        <div className="terminal-banner" role="alert">
          <span>{t("terminal.osc52.ask", { bytes: clipboardAsk.bytes })}</span>
          <button type="button" onClick={() => answerClipboard("allow")}>{t("terminal.osc52.allow")}</button>
          <button type="button" onClick={() => answerClipboard("always")}>{t("terminal.osc52.always")}</button>
          <button type="button" onClick={() => answerClipboard("deny")}>{t("terminal.osc52.deny")}</button>
        </div>
      )}
      {finding && hostRef.current && (
        <FindBar
          search={hostRef.current.search}
          theme={theme}
          onClose={() => {
            setFinding(false);
            focus();
          }}
        />
      )}
      {guard.band}
      <div className="terminal-pane" ref={pane} data-testid="terminal-pane">
        {flash > 0 && <div className="terminal-flash" />}
      </div>
      {paste && (
        <PasteDialog
          plan={paste.plan}
          production={production}
          bracketed={hostRef.current?.term.modes.bracketedPasteMode === true}
          guard={paste.decision ? {
            decision: paste.decision,
            local,
            recheck: (text) => checkPaste(tab.serverId ?? null, sessionRef.current?.sessionId ?? null, text),
          } : null}
          onCancel={() => {
            setPaste(null);
            focus();
          }}
          onPaste={(text, decision) => {
            setPaste(null);
            pasteCheckedRef.current(text, decision);
            focus();
          }}
        />
      )}
      {guard.elements}
      <InlineSlot tabId={tab.id} />
      {menu && (
        <ContextMenu
          at={menu}
          onClose={() => setMenu(null)}
          entries={[
            { label: t("terminal.menu.copy"), shortcut: menuKeys.copy, disabled: !hostRef.current?.term.hasSelection(), run: () => actions.current?.copy() },
            { label: t("terminal.menu.paste"), shortcut: menuKeys.paste, run: () => actions.current?.pasteClipboard() },
            { label: t("terminal.menu.selectAll"), separatorBefore: true, run: () => hostRef.current?.term.selectAll() },
            { label: t("terminal.menu.clear"), run: () => hostRef.current?.term.clear() },
            { label: t("terminal.menu.save"), run: saveScrollback },
            { label: t("terminal.menu.find"), shortcut: menuKeys.find, separatorBefore: true, run: () => setFinding(true) },
            { label: t("terminal.menu.aiExplain"), separatorBefore: true, disabled: !hostRef.current?.term.hasSelection(),
              run: () => chatStoreOf(store)?.openInline(tab.id, "explainSelection") },
            { label: t("terminal.menu.aiExplainError"), run: () => chatStoreOf(store)?.openInline(tab.id, "explainError") },
            { label: t("terminal.menu.aiInline"), ...withShortcut(commandKeyText("ai.inline", platform === "darwin")),
              run: () => chatStoreOf(store)?.openInline(tab.id) },
            ...(tab.transport === "serial" ? serialMenuEntries(store, tab.id, session?.sessionId ?? null) : []),
            ...(session && session.disconnectedFor() !== null
              ? [{ label: t("terminal.terminalView.reconnect"), separatorBefore: true, run: () => session.reconnect() }]
              : []),
            ...tabEntries(),
          ]}
        />
      )}
    </div>
  );
}

/** A menu entry's shortcut member, absent when the command has no key. */
const withShortcut = (shortcut: string | undefined) => (shortcut ? { shortcut } : {});

function beep(): void {
  try {
    const ctx = new AudioContext();
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.frequency.value = 880;
    gain.gain.setValueAtTime(0.08, ctx.currentTime);
    gain.gain.exponentialRampToValueAtTime(0.0001, ctx.currentTime + 0.12);
    osc.connect(gain).connect(ctx.destination);
    osc.start();
    osc.stop(ctx.currentTime + 0.12);
    osc.onended = () => void ctx.close();
  } catch {
    // No audio device: the bell stays silent.
  }
}

/** The production-server note shows unless the window's settings turn it off. */
const showProdBanner = (settings: Parameters<typeof section>[0]) => section(settings, "ui").showProdBanner !== false;
