/*
 * A remote-desktop tab: one RDP or VNC session of the back end's remote
 * service, its toolbar, the progress and failure panels over the stage, and
 * the screen of its protocol. The rules live in model.ts and the screens;
 * this component wires them to the frame and the API.
 */
import { useEffect, useMemo, useRef, useState } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { actionHandler, type TabViewProps } from "../frame/registrations";
import type { Facade } from "../ipc/facade";
import { useI18n } from "../i18n";
import { section, withMember, type Settings } from "../settings/edit";
import { ContextMenu, type MenuEntry } from "../ui/ContextMenu";
import { SEND_KEYS, sendKeysMessages } from "./input";
import {
  bannerOf, CLIPBOARD_LOCK_KEYS, clipboardDecision, clipboardRule, failurePanel, nextLastStep, progressSteps, rdpOptions,
  RDP_CLIPBOARD_MAX_BYTES, remotePolicy, soundAllowed, tabStateOf, utf8Length, vncOptions, type FailureAction,
  type RemoteState, type SizeMode, type Step,
} from "./model";
import { CredentialsForm, ProgressPanel, SpeedPanel, VerifyPanel } from "./Panels";
import { newWindow, snapshot, type PerfRow } from "./perf";
import { RdpScreen } from "./rdpScreen";
import { desktopRequest, viewScale } from "./scale";
import { SessionStart, type RemoteApi } from "./session";
import { SoundPlayer } from "./sound";
import { VncScreens, type CredentialTypes } from "./vncScreen";
import "./remote.css";

export function RemoteView(props: TabViewProps) {
  const store = useFrameStore();
  if (!store.api) return <div className="remote-view" />;
  return <RemoteTab {...props} api={store.api} />;
}

const STATE_KEYS: Readonly<Record<string, string>> = {
  connecting: "remote.view.stateConnecting",
  tunnel: "remote.view.stateTunnel",
  security: "remote.view.stateSecurity",
  authenticating: "remote.view.stateAuthenticating",
  connected: "remote.view.stateConnected",
  reconnecting: "remote.view.stateReconnecting",
  closed: "remote.view.stateClosed",
  failed: "remote.view.stateFailed",
};

const SIZE_KEYS: Readonly<Record<SizeMode, string>> = {
  fit: "remote.toolbar.sizeFit",
  original: "remote.toolbar.sizeOriginal",
  dynamic: "remote.toolbar.sizeDynamic",
};

const RESIZE_DELAY = 300;

function RemoteTab({ tab, active, api }: TabViewProps & { api: Facade }) {
  const store = useFrameStore();
  const frame = useFrameState();
  const { t } = useI18n();
  const server = store.server(tab.serverId);
  const rdp = tab.protocol === "rdp" || server?.protocol === "rdp";
  const vnc = useMemo(() => vncOptions(server?.vnc), [server?.vnc]);
  const rdpOpts = useMemo(() => rdpOptions(server?.rdp), [server?.rdp]);
  const policy = remotePolicy(frame.policy);
  const rule = clipboardRule(policy.clipboard, rdp ? rdpOpts.clipboard : vnc.clipboard);
  const sound = rdp && soundAllowed(policy.audio, rdpOpts.sound);
  const viaSsh = typeof (server?.via as { serverId?: unknown } | undefined)?.serverId === "string";
  const paneFocused = active && frame.layout.focused === (tab.paneId ?? "left");

  const [record, setRecord] = useState<RemoteState | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [lastStep, setLastStep] = useState<Step | null>(null);
  const [retry, setRetry] = useState(0);
  const [shown, setShown] = useState(false);
  const [viewOnly, setViewOnly] = useState(vnc.viewOnly && !rdp);
  const [sizeMode, setSizeMode] = useState<SizeMode>(rdp ? rdpOpts.resize : vnc.resize);
  const [toRemote, setToRemote] = useState(true);
  const [toLocal, setToLocal] = useState(true);
  const [blocked, setBlocked] = useState(0);
  const [dismissed, setDismissed] = useState<{ session: string; banner: string } | null>(null);
  const [credentials, setCredentials] = useState<CredentialTypes | null>(null);
  const [verify, setVerify] = useState<{ fingerprint: string | null } | null>(null);
  const [imeMode, setImeMode] = useState(rdpOpts.imeMode);
  const [perfOn, setPerfOn] = useState(false);
  const [perfRows, setPerfRows] = useState<readonly PerfRow[] | null>(null);
  const [preview, setPreview] = useState("");
  const [menu, setMenu] = useState<{ entries: MenuEntry[]; at: { x: number; y: number }; label?: string } | null>(null);
  const [screenVersion, setScreenVersion] = useState(0);
  const remoteSettings = (frame.settings?.remote ?? {}) as Record<string, unknown>;
  const storedVolume = typeof remoteSettings.audioVolume === "number" ? remoteSettings.audioVolume : 80;
  const storedMuted = remoteSettings.audioMuted === true;
  const [volume, setVolume] = useState(storedVolume);
  const [muted, setMuted] = useState(storedMuted);
  const volumeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [windowFocused, setWindowFocused] = useState(() => document.hasFocus() && document.visibilityState === "visible");

  const stage = useRef<HTMLDivElement>(null);
  const container = useRef<HTMLDivElement>(null);
  const startRef = useRef<{ token: number; start: SessionStart } | null>(null);
  const tokenRef = useRef(0);
  const vncRef = useRef<VncScreens | null>(null);
  const rdpRef = useRef<RdpScreen | null>(null);
  const playerRef = useRef<SoundPlayer | null>(null);
  const lastSent = useRef<string | null>(null);
  const recordRef = useRef<RemoteState | null>(null);
  const builtFor = useRef<string | null>(null);
  const resizeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastResize = useRef<string | null>(null);
  const pixelRatioUsed = useRef(1);

  // The window framework gives no system scale factor; the device pixel ratio stands in for it.
  const scale = viewScale(rdpOpts.scale, window.devicePixelRatio, window.devicePixelRatio);
  const localIme = imeMode === "local" && record?.unicodeInput !== false;

  const latest = useRef({ active, paneFocused, viewOnly, toRemote, toLocal, rule, sizeMode, localIme, sound, scale, record, shown, windowFocused, muted });
  latest.current = { active, paneFocused, viewOnly, toRemote, toLocal, rule, sizeMode, localIme, sound, scale, record, shown, windowFocused, muted };

  const current = (token: number) => startRef.current?.token === token && startRef.current.start.live;
  const sessionId = () => startRef.current?.start.sessionId ?? null;

  const sendClipboard = (forced: boolean) => {
    const now = latest.current;
    if (now.record?.state !== "connected" || now.rule.mode === "off" || !now.toRemote || now.viewOnly) return;
    const ready = rdp ? rdpRef.current?.streaming : vncRef.current?.client;
    if (!ready) return;
    api.term.clipboardRead(false).then((value) => {
      if (typeof value !== "string") return;
      const decision = clipboardDecision(value, {
        forced, lastSent: lastSent.current, ...(rdp ? { maxBytes: RDP_CLIPBOARD_MAX_BYTES } : {}),
      });
      if (decision === "tooLarge") {
        store.toast({ tone: "warn", text: t("remote.view.clipboardTooLarge") });
        return;
      }
      if (decision !== "send") return;
      lastSent.current = value;
      if (rdp) rdpRef.current?.send([{ t: "clipboard", text: value }]);
      else vncRef.current?.client?.clipboardPasteFrom(value);
    }, () => undefined);
  };

  const receiveClipboard = (text: string) => {
    const now = latest.current;
    if (now.rule.mode === "off" || !now.toLocal) {
      setBlocked((n) => n + 1);
      return;
    }
    void api.term.clipboardWrite(text, false).catch(() => undefined);
    const id = sessionId();
    if (!rdp && id) api.remote.reportClipboard(id, "in", utf8Length(text));
  };

  const focusWanted = () => latest.current.active && latest.current.paneFocused;

  // Sound preferences live in the settings: mute at once, the volume once the slider rests.
  const saveSound = async (key: "audioVolume" | "audioMuted", value: number | boolean) => {
    try {
      const current = (await api.settings.load()) as Settings;
      if (section(current, "remote")[key] === value) return;
      store.acceptSettings(await api.settings.save(withMember(current, "remote", key, value)));
    } catch {
      // the preference is simply not kept
    }
  };
  const changeVolume = (value: number) => {
    setVolume(value);
    if (volumeTimer.current) clearTimeout(volumeTimer.current);
    volumeTimer.current = setTimeout(() => {
      volumeTimer.current = null;
      void saveSound("audioVolume", value);
    }, 400);
  };
  const toggleMuted = () => {
    const next = !muted;
    setMuted(next);
    void saveSound("audioMuted", next);
  };
  useEffect(() => {
    if (volumeTimer.current === null) setVolume(storedVolume);
    setMuted(storedMuted);
  }, [storedVolume, storedMuted]);
  useEffect(() => () => {
    if (volumeTimer.current) clearTimeout(volumeTimer.current);
  }, []);

  // ---- the session ----
  useEffect(() => {
    const element = stage.current;
    if (!element) return;
    const token = ++tokenRef.current;
    setError(null);
    setRecord(null);
    recordRef.current = null;
    setLastStep(null);
    setCredentials(null);
    setVerify(null);
    setShown(false);
    builtFor.current = null;
    let vncScreens: VncScreens | null = null;
    let rdpScreen: RdpScreen | null = null;
    if (rdp) {
      rdpScreen = new RdpScreen(element, {
        sessionId,
        current,
        serverId: tab.serverId,
        viewOnly: () => latest.current.viewOnly,
        local: () => latest.current.localIme,
        mode: () => latest.current.sizeMode,
        pixelRatio: () => pixelRatioUsed.current,
        focusWanted,
        firstFrame: () => setShown(true),
        error: setError,
        errorKey: (key, args) => setError(t(key, args)),
        parseFailed: (key, args) => setError(t("remote.view.frameParseFailed", { bad: t(key, args) })),
        clipboard: receiveClipboard,
        sendClipboard: () => sendClipboard(true),
        audio: (samples, channels, rate) => {
          if (latest.current.sound && rdpScreen?.soundOn) playerRef.current?.play(samples, channels, rate);
        },
        soundState: () => (latest.current.sound ? soundWanted() : null),
        changed: () => setScreenVersion((n) => n + 1),
        preview: setPreview,
      });
      rdpRef.current = rdpScreen;
      pixelRatioUsed.current = latest.current.scale.pixelRatio;
    } else {
      vncScreens = new VncScreens(element, { ...vnc, mode: latest.current.sizeMode, viewOnlyNow: latest.current.viewOnly }, {
        sessionId,
        current,
        connected: () => recordRef.current?.state === "connected",
        focusWanted,
        firstFrame: () => {
          setShown(true);
          setCredentials(null);
        },
        lost: () => apply({ ...(recordRef.current as RemoteState), state: "closed", code: "io", message: undefined } as RemoteState),
        error: setError,
        credentials: setCredentials,
        verify: (fingerprint) => setVerify({ fingerprint }),
        securityFailure: (reason) =>
          setError(reason ? t("remote.view.authRejectedReason", { reason }) : t("remote.view.authRejected")),
        clipboard: receiveClipboard,
        sendClipboard: () => sendClipboard(true),
      });
      vncRef.current = vncScreens;
    }

    const apply = (r: RemoteState) => {
      if (!current(token)) return;
      recordRef.current = r;
      setRecord(r);
      setLastStep((prev) => nextLastStep(prev, r, viaSsh || Boolean(r.viaName)));
      store.updateTab(tab.id, { state: tabStateOf(r.state) });
      if (r.state === "failed" || r.state === "closed") {
        vncScreens?.dropPending();
        rdpScreen?.stop();
        builtFor.current = null;
        return;
      }
      if (vncScreens) {
        if (builtFor.current === null || r.state === "reconnecting") {
          builtFor.current = r.sessionId;
          void vncScreens.build(token);
        }
      } else if (rdpScreen) {
        if (r.state === "connected" && builtFor.current === null) {
          builtFor.current = r.sessionId;
          void rdpScreen.attach(token, r.desktop);
        } else if (r.state !== "connected") {
          builtFor.current = null;
        }
      }
    };

    const start = new SessionStart(api.remote as unknown as RemoteApi, tab.serverId, {
      record: apply,
      sessionId: (id) => store.updateTab(tab.id, { sessionId: id ?? undefined }),
      failed: (text) => {
        if (!current(token)) return;
        setError(text);
        store.updateTab(tab.id, { state: "error" });
      },
      unlockVault: unlockVault,
      ...(rdp
        ? {
            desktop: () => {
              const s = latest.current.scale;
              const size = desktopRequest(element.clientWidth, element.clientHeight, s.pixelRatio);
              return size ? { ...size, scale: s.scale } : undefined;
            },
          }
        : {}),
    });
    startRef.current = { token, start };
    store.updateTab(tab.id, { state: "connecting" });
    const restore = retry === 0 && !tab.reconnectKey ? (tab.sessionId ?? null) : null;
    void start.run(restore);
    return () => {
      start.end(!store.wasHandedOver(tab.id));
      vncScreens?.dispose();
      rdpScreen?.dispose();
      if (vncRef.current === vncScreens) vncRef.current = null;
      if (rdpRef.current === rdpScreen) rdpRef.current = null;
      store.updateTab(tab.id, { sessionId: undefined });
    };
    // A new start only for another server, a retry or a forced reconnection.
  }, [tab.serverId, retry, tab.reconnectKey, rdp]);

  const unlockVault = async () => {
    const unlock = actionHandler("vault.requestUnlock");
    return unlock ? (await unlock()) === true : false;
  };

  const reattach = async (options?: Record<string, unknown>) => {
    const start = startRef.current?.start;
    setError(null);
    if (start && (await start.reattach(options))) return;
    setRetry((n) => n + 1);
  };

  const onAction = async (action: FailureAction) => {
    if (action === "retry") return reattach();
    if (action === "password") return reattach({ askPassword: true });
    if (action === "editUser") return actionHandler("server.edit")?.(tab.serverId, "connection", "username");
    if (action === "unlock") {
      if (await unlockVault()) await reattach();
      return;
    }
    actionHandler("remote.openExternal")?.(tab.serverId);
  };

  const disconnect = () => {
    const id = sessionId();
    if (id) void api.remote.close(id).catch(() => undefined);
    vncRef.current?.disconnect();
    rdpRef.current?.stop();
    builtFor.current = null;
    if (recordRef.current) {
      const closed = { ...recordRef.current, state: "closed" as const };
      delete (closed as { code?: string }).code;
      delete (closed as { message?: string }).message;
      recordRef.current = closed;
      setRecord(closed);
    }
    store.updateTab(tab.id, { state: "closed" });
  };

  // ---- options on the live screen ----
  useEffect(() => {
    vncRef.current?.apply(sizeMode, viewOnly);
    rdpRef.current?.layout();
  }, [sizeMode, viewOnly, screenVersion]);

  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    const observer = new ResizeObserver(() => {
      rdpRef.current?.layout();
      setScreenVersion((n) => n + 1);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Focus follows the tab and its pane.
  useEffect(() => {
    if (record?.state !== "connected") return;
    if (active && paneFocused) {
      if (rdp) rdpRef.current?.focusTarget.focus({ preventScroll: true });
      else vncRef.current?.client?.focus({ preventScroll: true });
      sendClipboard(false);
    } else if (!active) {
      if (rdp) rdpRef.current?.focusTarget.blur();
      else vncRef.current?.client?.blur();
    }
  }, [active, paneFocused, record?.state, localIme]);

  useEffect(() => {
    const focus = () => {
      setWindowFocused(document.hasFocus() && document.visibilityState === "visible");
      if (latest.current.active && document.hasFocus()) sendClipboard(false);
    };
    window.addEventListener("focus", focus);
    window.addEventListener("blur", focus);
    document.addEventListener("visibilitychange", focus);
    return () => {
      window.removeEventListener("focus", focus);
      window.removeEventListener("blur", focus);
      document.removeEventListener("visibilitychange", focus);
    };
  }, []);

  // ---- dynamic resolution (RDP) ----
  useEffect(() => {
    const screen = rdpRef.current;
    const el = stage.current;
    const activeResize =
      rdp && screen && el && sizeMode === "dynamic" && screen.canResize && record?.state === "connected" && shown && screen.monitors.length < 2;
    if (!activeResize) {
      if (resizeTimer.current) clearTimeout(resizeTimer.current);
      resizeTimer.current = null;
      lastResize.current = null;
      return;
    }
    const wanted = desktopRequest(el.clientWidth, el.clientHeight, scale.pixelRatio);
    if (!wanted) return;
    const key = `${wanted.width}x${wanted.height}@${scale.scale}`;
    if (wanted.width === screen.remote.width && wanted.height === screen.remote.height && lastResize.current === null) {
      lastResize.current = key;
      return;
    }
    if (key === lastResize.current) return;
    lastResize.current = key;
    if (resizeTimer.current) clearTimeout(resizeTimer.current);
    resizeTimer.current = setTimeout(() => {
      resizeTimer.current = null;
      screen.send([{ t: "resize", width: wanted.width, height: wanted.height, scale: scale.scale }]);
      pixelRatioUsed.current = scale.pixelRatio;
    }, RESIZE_DELAY);
  }, [rdp, sizeMode, record?.state, shown, screenVersion, scale.scale, scale.pixelRatio]);

  // ---- sound (RDP) ----
  const soundWanted = () => {
    const n = latest.current;
    return n.sound && n.record?.state === "connected" && n.active && n.windowFocused && n.paneFocused && !n.muted;
  };
  useEffect(() => {
    if (!sound) return;
    const player = new SoundPlayer({ volume, muted });
    playerRef.current = player;
    const gesture = () => {
      if (latest.current.active && !player.running) player.unlock();
    };
    for (const type of ["pointerdown", "keydown", "touchend"]) window.addEventListener(type, gesture, true);
    return () => {
      for (const type of ["pointerdown", "keydown", "touchend"]) window.removeEventListener(type, gesture, true);
      player.close();
      if (playerRef.current === player) playerRef.current = null;
    };
  }, [sound]);
  useEffect(() => {
    playerRef.current?.setLevel(volume, muted);
  }, [volume, muted]);
  useEffect(() => {
    if (!sound) return;
    const on = soundWanted();
    rdpRef.current?.sendSound(on);
    if (!on) playerRef.current?.flush();
  }, [sound, record?.state, active, windowFocused, paneFocused, muted]);

  // ---- speed panel (RDP) ----
  useEffect(() => {
    if (!perfOn) {
      setPerfRows(null);
      return;
    }
    let started = performance.now();
    const timer = setInterval(() => {
      const screen = rdpRef.current;
      if (!screen) return;
      const now = performance.now();
      setPerfRows(snapshot(screen.perf, now - started, screen.stats, screen.lastInput, now).rows);
      screen.perf = newWindow();
      started = now;
    }, 1000);
    return () => clearInterval(timer);
  }, [perfOn]);

  const copyPerf = () => {
    const screen = rdpRef.current;
    const lines = [
      t("remote.perf.copyHeader"),
      t("remote.perf.copyTime", { time: new Date().toISOString().replace(/\.\d{3}Z$/, "Z") }),
      ...(screen && screen.remote.width ? [t("remote.perf.copyDesktop", { width: String(screen.remote.width), height: String(screen.remote.height) })] : []),
      t("remote.perf.copySpeed", { speed: t(`remote.perf.speed${rdpOpts.perf[0]!.toUpperCase()}${rdpOpts.perf.slice(1)}`) }),
      ...(perfRows ?? []).map((r) => `${t(r.key)}: ${r.value.startsWith("remote.") ? t(r.value) : r.value}`),
    ];
    api.term.clipboardWrite(lines.join("\n"), false).then(
      () => store.toast({ tone: "success", text: t("remote.view.perfCopied") }),
      () => store.toast({ tone: "error", text: t("remote.view.copyFailed") }),
    );
  };

  const fullScreen = () => {
    const el = container.current;
    if (!el?.requestFullscreen) {
      store.toast({ tone: "warn", text: t("remote.view.fullscreenUnavailable") });
      return;
    }
    el.requestFullscreen().catch(() => store.toast({ tone: "warn", text: t("remote.view.fullscreenFailed") }));
  };

  const openMenu = (e: React.MouseEvent, entries: MenuEntry[], label?: string) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    setMenu({ entries, at: { x: r.left, y: r.bottom }, ...(label ? { label } : {}) });
  };

  const refocus = () => rdpRef.current?.focusTarget.focus({ preventScroll: true });
  const connected = record?.state === "connected";
  const state = record?.state;
  const failure = failurePanel(record, error, rdp, (server?.username ?? "").trim() === "");
  const steps = progressSteps(record, lastStep, viaSsh || Boolean(record?.viaName));
  const banner = bannerOf(record, rdp, server?.host ?? "", viaSsh);
  const bannerShown = banner && !(dismissed && dismissed.session === record?.sessionId && dismissed.banner === banner.id) ? banner : null;
  const overlay = !shown ? !connected || error !== null : state !== "connected";
  const screen = rdpRef.current;
  const lockText = rule.lock ? t(CLIPBOARD_LOCK_KEYS[rule.lock]) : null;
  const viewOnlyLocked = !rdp && vnc.viewOnly;

  const bannerText = () => {
    if (!bannerShown) return null;
    if (bannerShown.id === "unencrypted") return [t("remote.remoteModel.unencryptedTitle"), t("remote.remoteModel.unencryptedText")];
    if (bannerShown.id === "tunnelPlain") {
      return [
        t("remote.remoteModel.tunnelPlainTitle"),
        t("remote.remoteModel.tunnelPlainText", { via: bannerShown.via ?? t("remote.remoteModel.viaDefaultName"), host: server?.host ?? "" }),
      ];
    }
    return [t(`remote.remoteModel.notice${bannerShown.id === "monitors-refused" ? "MonitorsRefused" : bannerShown.id === "monitors-invalid" ? "MonitorsInvalid" : "MonitorsPolicy"}`)];
  };

  return (
    <div className="remote-view" ref={container} data-state={state ?? "none"}>
      <div className="remote-toolbar" role="toolbar">
        <span className={`remote-dot ${connected ? "ok" : state === "failed" ? "error" : state === "closed" ? "idle" : "busy"}`} />
        <span className="remote-title">
          {server?.name ?? t("remote.view.regionLabel")}
          {server && <span className="remote-address"> {server.host}:{server.port}</span>}
          <span className="remote-state-text"> · {t(STATE_KEYS[state ?? "connecting"]!)}</span>
        </span>
        {rdp ? (
          <>
            <button
              type="button"
              disabled={!connected || viewOnly || localIme}
              data-tip={t(localIme ? "remote.toolbar.hangulLocalIme" : "remote.toolbar.hangulSend")}
              onClick={() => {
                screen?.send(sendKeysMessages(["Lang1"]));
                refocus();
              }}
            >
              {t("remote.toolbar.hangulButton")}
            </button>
            <button
              type="button"
              aria-haspopup="menu"
              data-tip={t("remote.toolbar.imeTitle", { mode: t(localIme ? "remote.toolbar.imeLocalShort" : "remote.toolbar.imeRemoteShort") })}
              onClick={(e) =>
                openMenu(e, [
                  { label: t("remote.remoteModel.imeRemote"), checked: !localIme, run: () => setImeMode("remote") },
                  {
                    label: record?.unicodeInput === false ? `${t("remote.remoteModel.imeLocal")} (${t("remote.view.noDirectText")})` : t("remote.remoteModel.imeLocal"),
                    checked: localIme,
                    disabled: record?.unicodeInput === false,
                    run: () => setImeMode("local"),
                  },
                ], t("remote.toolbar.imeMenu"))
              }
            >
              {t(localIme ? "remote.toolbar.imeLocalShort" : "remote.toolbar.imeRemoteShort")}
            </button>
            <button
              type="button"
              disabled={!connected || viewOnly}
              onClick={(e) =>
                openMenu(e, SEND_KEYS.map((k) => ({
                  label: k.label.startsWith("remote.") ? t(k.label) : k.label,
                  run: () => {
                    screen?.send(sendKeysMessages(k.codes));
                    refocus();
                  },
                })))
              }
            >
              {t("remote.toolbar.sendKeys")}
            </button>
            {screen && screen.monitors.length >= 2 && (
              <button
                type="button"
                data-tip={screen.view === "all" ? t("remote.toolbar.monitorsAll") : t("remote.toolbar.monitorsOne", { n: String(screen.view + 1) })}
                onClick={(e) =>
                  openMenu(e, [
                    { label: t("remote.toolbar.fitAll"), checked: screen.view === "all", run: () => (screen.chooseView("all"), setScreenVersion((n) => n + 1)) },
                    ...screen.monitors.map((_, i) => ({
                      label: t("remote.toolbar.monitorN", { n: String(i + 1), shortcut: i < 9 ? ` (Ctrl+Alt+${i + 1})` : "" }),
                      checked: screen.view === i,
                      run: () => (screen.chooseView(i), setScreenVersion((n) => n + 1)),
                    })),
                  ])
                }
              >
                {t("remote.toolbar.monitors")}
              </button>
            )}
            {sound && connected && (
              <span className="remote-sound">
                <button
                  type="button"
                  data-tip={t(muted ? "remote.sound.stateOff" : playerRef.current?.running ? "remote.sound.statePlaying" : "remote.sound.statePending")}
                  onClick={toggleMuted}
                >
                  {t(muted ? "remote.sound.turnOn" : "remote.sound.turnOff")}
                </button>
                <input
                  type="range" min={0} max={100} step={5} value={volume}
                  aria-label={t("remote.sound.volume")}
                  onChange={(e) => changeVolume(Number(e.target.value))}
                />
                <span className="remote-volume">{volume}%</span>
              </span>
            )}
          </>
        ) : (
          <>
            <button type="button" disabled={!connected || viewOnly} onClick={() => vncRef.current?.client?.sendCtrlAltDel()}>
              Ctrl+Alt+Del
            </button>
            <button
              type="button"
              disabled={!connected || viewOnly}
              onClick={() => {
                const c = vncRef.current?.client;
                c?.sendKey(65515, "MetaLeft", true);
                c?.sendKey(65515, "MetaLeft", false);
              }}
            >
              {t("remote.rdpInput.sendKeyWin")}
            </button>
          </>
        )}
        <button
          type="button"
          onClick={(e) =>
            openMenu(e, [
              ...(["fit", "original", "dynamic"] as const).map((mode) => ({
                label: mode === "dynamic" ? t(rdp ? "remote.toolbar.sizeDynamicRdp" : "remote.toolbar.sizeDynamic") : t(SIZE_KEYS[mode]),
                checked: sizeMode === mode,
                run: () => setSizeMode(mode),
              })),
              ...(rdp && sizeMode === "dynamic" && connected && screen && !screen.canResize
                ? [{ label: t("remote.view.noResize"), disabled: true }]
                : []),
            ])
          }
        >
          {t(SIZE_KEYS[sizeMode])}
        </button>
        <button
          type="button"
          data-tip={lockText ?? (blocked ? t("remote.toolbar.clipboardBlocked", { count: blocked }) : undefined)}
          onClick={(e) =>
            openMenu(e, [
              { label: t("remote.toolbar.sendClipboardNow"), disabled: !connected || rule.mode === "off" || !toRemote, run: () => sendClipboard(true) },
              { label: t("remote.toolbar.clipboardToRemote"), checked: rule.mode !== "off" && toRemote, disabled: rule.lock !== null, run: () => setToRemote((v) => !v) },
              { label: t("remote.toolbar.clipboardToLocal"), checked: rule.mode !== "off" && toLocal, disabled: rule.lock !== null, run: () => setToLocal((v) => !v) },
            ])
          }
        >
          {rule.lock ? "🔒 " : ""}
          {t("remote.toolbar.clipboard")}
        </button>
        <button type="button" aria-pressed={viewOnly} disabled={viewOnlyLocked} onClick={() => setViewOnly((v) => !v)}>
          {t("remote.toolbar.viewOnly")}
        </button>
        <button type="button" disabled={!connected} onClick={fullScreen}>
          {t("remote.toolbar.fullScreen")}
        </button>
        {rdp && (
          <button type="button" onClick={(e) => openMenu(e, [{ label: t("remote.toolbar.perfToggle"), checked: perfOn, run: () => setPerfOn((v) => !v) }])}>
            {t("remote.toolbar.more")}
          </button>
        )}
        {state === "failed" || state === "closed" ? (
          <button type="button" onClick={() => void onAction("retry")}>{t("remote.toolbar.reconnect")}</button>
        ) : (
          <button type="button" onClick={disconnect}>{t("remote.toolbar.disconnect")}</button>
        )}
      </div>
      {bannerShown && (
        <div className={`remote-banner ${bannerShown.tone}`} role="note">
          {bannerText()?.map((line, i) => (i === 0 ? <strong key={i}>{line} </strong> : <span key={i}>{line}</span>))}
          <button
            type="button"
            aria-label={t("common.action.close")}
            onClick={() => record && setDismissed({ session: record.sessionId, banner: bannerShown.id })}
          >
            ×
          </button>
        </div>
      )}
      {shown && error !== null && (
        <div className="remote-error-line" role="alert">
          <span>{error}</span>
          <button type="button" onClick={() => void onAction("retry")}>{t("common.action.retry")}</button>
          <button type="button" aria-label={t("common.action.close")} onClick={() => setError(null)}>×</button>
        </div>
      )}
      <div className={`remote-stage${shown && !connected ? " dimmed" : ""}`} ref={stage} data-mode={sizeMode}>
        {preview && <div className="remote-ime-preview">{preview}</div>}
        {overlay && (!shown || state === "failed" || state === "closed") && (
          <div className="remote-overlay">
            <ProgressPanel
              steps={steps}
              failure={failure && (failure.actions.includes("external") && !actionHandler("remote.openExternal") ? { ...failure, actions: failure.actions.filter((a) => a !== "external") } : failure)}
              onAction={(a) => void onAction(a)}
            />
          </div>
        )}
        {shown && state !== "connected" && state !== "failed" && state !== "closed" && (
          <div className="remote-overlay">
            <p className="remote-reconnecting">{t("remote.view.reconnecting")}</p>
          </div>
        )}
        {credentials && (
          <div className="remote-overlay">
            <CredentialsForm
              types={credentials}
              onSubmit={(values) => {
                vncRef.current?.negotiating?.sendCredentials(values);
                setCredentials(null);
              }}
              onCancel={() => {
                setCredentials(null);
                disconnect();
              }}
            />
          </div>
        )}
        {verify && (
          <div className="remote-overlay">
            <VerifyPanel
              fingerprint={verify.fingerprint}
              onTrust={() => {
                vncRef.current?.negotiating?.approveServer();
                setVerify(null);
              }}
              onCancel={() => {
                setVerify(null);
                disconnect();
              }}
            />
          </div>
        )}
        {perfOn && rdp && <SpeedPanel rows={perfRows} onCopy={copyPerf} />}
      </div>
      {menu && <ContextMenu entries={menu.entries} at={menu.at} label={menu.label} onClose={() => setMenu(null)} />}
    </div>
  );
}
