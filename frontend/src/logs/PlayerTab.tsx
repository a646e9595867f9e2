/*
 * The recording player tab: a read-only terminal of the recording's size, the
 * playback controls, the recorded keystrokes and the command list beside it.
 */
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { Terminal, type ITerminalOptions } from "@xterm/xterm";
import { Dropdown } from "../ui/Dropdown";
import { behindModal } from "../ui/modalScope";
import "@xterm/xterm/css/xterm.css";
import { useEffect, useMemo, useRef, useState } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import type { TabViewProps } from "../frame/registrations";
import { localeTag } from "../format";
import { translate, useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { changedOptions, effectiveTerminal, emulatorOptions } from "../terminal/settings";
import { stepZoom, WheelZoom, zoomedFontSize } from "../terminal/zoom";
import { familyFor, firstFont } from "../terminalSettings/fields";
import { activeTheme, mergeThemeList } from "../theme/runtime";
import { CastError, clock, inputPieces, isCut, isTruncation, parseCast, type ParsedCast } from "./cast";
import { extractCommands, ExtractionCancelled } from "./commandExtract";
import { CommandPane, type ExtractionState } from "./CommandPane";
import { Playback, type PlaybackView, type Speed } from "./playback";
import { readPlayInfo, type PlayInfo } from "./playerOpen";
import "./logs.css";
import "./player.css";

const SPEEDS: readonly Speed[] = [1, 2, 4, "instant"];
// How often a recording still being written is read again.
const FOLLOW_MS = 1000;

export function PlayerTab({ tab, active }: TabViewProps) {
  const info = readPlayInfo(tab.playInfo);
  if (!info) return <div className="player-view" />;
  // A new file is a new player: the old one's timer, terminal and extraction end with it.
  return <Player key={info.file} info={info} active={active} />;
}

const isEditable = (el: Element | null) =>
  el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement || (el as HTMLElement | null)?.isContentEditable === true;

function Player({ info, active }: { info: PlayInfo; active: boolean }) {
  const { t } = useI18n();
  const store = useFrameStore();
  const frame = useFrameState();
  const platform = frame.info.platform ?? "linux";
  const settings = useMemo(() => effectiveTerminal(frame.settings, undefined, frame.policy, platform), [frame.settings, frame.policy, platform]);
  const theme = useMemo(
    () => activeTheme({ list: mergeThemeList(frame.userThemes), preview: frame.themePreview, savedThemeId: typeof frame.settings?.themeId === "string" ? frame.settings.themeId || null : null }),
    [frame.userThemes, frame.themePreview, frame.settings],
  );
  const [zoom, setZoom] = useState(100);
  const fontFamily = familyFor(firstFont(settings.useThemeFont !== false && theme.font?.terminalFamily ? theme.font.terminalFamily : settings.fontFamily));
  const options: ITerminalOptions = useMemo(() => ({
    ...emulatorOptions(settings, theme, zoomedFontSize(settings.fontSize as number, zoom), fontFamily),
    cursorBlink: false,
    scrollback: 5000,
    disableStdin: true,
  }), [settings, theme, zoom, fontFamily]);

  const box = useRef<HTMLDivElement>(null);
  const screen = useRef<HTMLDivElement>(null);
  const term = useRef<Terminal | null>(null);
  const applied = useRef<ITerminalOptions | null>(null);
  const playback = useRef<Playback | null>(null);
  const castRef = useRef<ParsedCast | null>(null);
  const alive = useRef(true);
  const live = info.record.endedAt === undefined;
  // How much of the file's text the player has, in complete lines.
  const readLength = useRef(0);

  const [cast, setCast] = useState<ParsedCast | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [view, setView] = useState<PlaybackView>({ position: 0, playing: false, input: "" });
  const [speed, setSpeed] = useState<Speed>(1);
  const [showInput, setShowInput] = useState(true);
  const [paneOpen, setPaneOpen] = useState(info.wantCommands);
  const [extraction, setExtraction] = useState<ExtractionState>({ phase: "idle" });

  // The terminal and the recording, once per file.
  useEffect(() => {
    alive.current = true;
    const emulator = new Terminal({ ...options, allowProposedApi: true });
    applied.current = options;
    if (settings.unicode11 !== false) {
      emulator.loadAddon(new Unicode11Addon());
      emulator.unicode.activeVersion = "11";
    }
    emulator.open(screen.current!);
    term.current = emulator;
    store.api?.logs.readRecording(info.file).then(
      (text) => {
        if (!alive.current) return;
        try {
          const read = typeof text === "string" ? text : "";
          // A file still being written may end inside a line: that part comes with the next read.
          const complete = live && read.includes("\n") ? read.slice(0, read.lastIndexOf("\n") + 1) : read;
          readLength.current = complete.length;
          const parsed = parseCast(complete);
          emulator.resize(parsed.width, parsed.height);
          castRef.current = parsed;
          playback.current = new Playback(parsed, {
            write: (data) => emulator.write(data),
            reset: () => emulator.reset(),
            resize: (cols, rows) => emulator.resize(cols, rows),
          }, {
            truncated: () => translate("logs.recordingPlayer.truncatedShown"),
            sizeLimit: (mb) => translate("logs.recordingPlayer.sizeLimitReached", { mb }),
            cut: () => translate("logs.recordingPlayer.cutShown"),
          }, (v) => alive.current && setView(v));
          setCast(parsed);
        } catch (err) {
          setError(err instanceof CastError ? translate(err.key) : displayError(err));
        }
      },
      (err: unknown) => alive.current && setError(displayError(err)),
    );
    return () => {
      alive.current = false;
      playback.current?.dispose();
      playback.current = null;
      emulator.dispose();
      term.current = null;
    };
    // Options changes are applied below without a new terminal.
  }, [info.file]);

  // A recording still being written: read again while its session records, and play on what it adds.
  useEffect(() => {
    const api = store.api;
    const connId = info.record.connId;
    if (!cast || !live || !api || connId === undefined) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const follow = async () => {
      // Asked before the read: once the recording ended, this read has all of it.
      const recording = await api.logs.isRecording(connId).catch(() => false);
      const text = await api.logs.readRecording(info.file).catch(() => null);
      if (stopped || !alive.current) return;
      const complete = typeof text === "string" ? text.slice(0, text.lastIndexOf("\n") + 1) : "";
      if (complete.length > readLength.current) {
        try {
          const parsed = parseCast(complete);
          readLength.current = complete.length;
          castRef.current = parsed;
          playback.current?.extend(parsed);
          setCast(parsed);
        } catch {
          return;  // the start of the file no longer reads: keep what is shown
        }
      }
      if (recording === true) timer = setTimeout(() => void follow(), FOLLOW_MS);
    };
    timer = setTimeout(() => void follow(), FOLLOW_MS);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
    // Started once the first read is in; each later read replaces the cast.
  }, [cast !== null, info.file]);

  useEffect(() => {
    const emulator = term.current;
    if (!emulator) return;
    const changed = changedOptions(applied.current, options);
    for (const [key, value] of Object.entries(changed)) (emulator.options as Record<string, unknown>)[key] = value;
    applied.current = options;
  }, [options]);

  const loaded = cast !== null;
  const duration = cast?.duration ?? 0;
  const hasInput = useMemo(() => cast?.events.some((e) => e.kind === "i") ?? false, [cast]);
  const note = useMemo(() => {
    if (!cast) return "";
    const parts: string[] = [];
    if (cast.unreadable > 0) parts.push(t("logs.recordingPlayer.badLinesNote", { count: cast.unreadable }));
    if (cast.events.some((e) => e.kind === "m" && isTruncation(e.data))) parts.push(t("logs.recordingPlayer.truncatedNote"));
    if (cast.events.some((e) => e.kind === "m" && isCut(e.data))) parts.push(t("logs.recordingPlayer.cutNote"));
    return parts.join(" ");
  }, [cast, t]);

  const seek = (seconds: number) => playback.current?.seek(Math.min(Math.max(0, seconds), duration));

  // A start request, once loaded and again for each new nonce.
  const startNonce = info.start?.nonce;
  const seenNonce = useRef<number | undefined>(undefined);
  useEffect(() => {
    if (!loaded || startNonce === undefined || startNonce === seenNonce.current) return;
    seenNonce.current = startNonce;
    playback.current?.pause();
    seek(info.start!.seconds);
  }, [loaded, startNonce]);

  // Each rise of the signal asks for the command list.
  const seenSignal = useRef(info.commandsSignal);
  useEffect(() => {
    if (info.commandsSignal > seenSignal.current) setPaneOpen(true);
    seenSignal.current = info.commandsSignal;
  }, [info.commandsSignal]);

  // The command list is found once per file, the first time its pane is open after loading.
  useEffect(() => {
    if (!paneOpen || !castRef.current || extraction.phase !== "idle") return;
    setExtraction({ phase: "running", progress: 0 });
    extractCommands(castRef.current, {
      progress: (progress) => alive.current && setExtraction({ phase: "running", progress }),
      cancelled: () => !alive.current,
    }).then(
      (result) => alive.current && setExtraction({ phase: "done", result }),
      (err: unknown) => {
        if (!alive.current || err instanceof ExtractionCancelled) return;
        setPaneOpen(false);
        setExtraction({ phase: "idle" });
        setError(displayError(err));
      },
    );
  }, [paneOpen, loaded, extraction.phase]);

  // Text size: Ctrl with the wheel or with =, - and 0, while the player has the focus or nothing editable does.
  useEffect(() => {
    if (!active) return;
    const mine = () => {
      const focused = document.activeElement;
      return (box.current?.contains(focused) ?? false) || !isEditable(focused);
    };
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || !mine() || behindModal(box.current)) return;
      const step = e.key === "=" || e.key === "+" ? "in" : e.key === "-" ? "out" : e.key === "0" ? "reset" : null;
      if (!step) return;
      e.preventDefault();
      e.stopPropagation();
      setZoom((z) => stepZoom(z, step));
    };
    const wheel = new WheelZoom();
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      e.stopPropagation();
      const step = wheel.feed(e.deltaY, e.deltaMode);
      if (step) setZoom((z) => stepZoom(z, step));
    };
    const element = box.current;
    window.addEventListener("keydown", onKey, true);
    element?.addEventListener("wheel", onWheel, { passive: false, capture: true });
    return () => {
      window.removeEventListener("keydown", onKey, true);
      element?.removeEventListener("wheel", onWheel, { capture: true });
    };
  }, [active]);

  const playPause = () => {
    const p = playback.current;
    if (!p) return;
    if (view.playing) p.pause();
    else p.play();
  };
  const chooseSpeed = (s: Speed) => {
    setSpeed(s);
    playback.current?.setSpeed(s);
  };
  const record = info.record;
  const started = record.startedAt > 0 ? new Date(record.startedAt).toLocaleString(localeTag()) : "";
  const pieces = hasInput && showInput ? inputPieces(view.input) : null;
  const disabled = !loaded;

  return (
    <div className="player-view" ref={box}>
      <div className="player-bar">
        <span className="player-title" data-tip={record.file}>{[record.serverName, started].filter((s) => s !== "").join(" · ")}</span>
        {record.host && <span className="logs-muted">{record.host}</span>}
        {note && <span className="player-note" role="status">{note}</span>}
        {zoom !== 100 && <span className="logs-muted" data-tip={t("logs.recordingPlayer.fontSizeTitle")}>{zoom}%</span>}
        <button type="button" className="button player-commands-toggle" aria-pressed={paneOpen} disabled={disabled}
          onClick={() => setPaneOpen(!paneOpen)}>{t("logs.commandListPane.heading")}</button>
      </div>
      <div className="player-controls">
        <button type="button" className="button button-primary player-play" disabled={disabled} onClick={playPause}>
          {t(view.playing ? "logs.recordingPlayer.pause" : "logs.recordingPlayer.play")}
        </button>
        <button type="button" className="button" disabled={disabled} onClick={() => seek(0)}>{t("logs.recordingPlayer.restart")}</button>
        <input className="player-slider" type="range" aria-label={t("logs.recordingPlayer.position")} disabled={disabled}
          min={0} max={Math.max(duration, 0.001)} step={0.01} value={Math.min(view.position, duration)}
          onChange={(e) => seek(Number(e.target.value))} />
        <span className="player-time logs-mono" role="timer">{`${clock(Math.min(view.position, duration))} / ${clock(duration)}`}</span>
        <Dropdown className="field" aria-label={t("logs.recordingPlayer.speed")} disabled={disabled} value={String(speed)}
          onChange={(v) => chooseSpeed(v === "instant" ? "instant" : (Number(v) as Speed))}
          options={SPEEDS.map((s) => ({ value: String(s), label: s === "instant" ? t("logs.recordingPlayer.speedInstant") : `${s}x` }))} />
        {hasInput && (
          <label className="player-show-input">
            <input type="checkbox" checked={showInput} disabled={disabled} onChange={(e) => setShowInput(e.target.checked)} />
            {t("logs.recordingPlayer.showInput")}
          </label>
        )}
      </div>
      {error && <p className="logs-error player-error" role="alert">{error}</p>}
      <div className="player-body">
        <div className="player-main">
          <div className="player-screen" ref={screen} />
          {pieces && (
            <div className="player-input" aria-live="off">
              <span className="logs-muted">{t("logs.recordingPlayer.recordedKeysLabel")}</span>{" "}
              <span className="player-keys">
                {pieces.map((piece, i) => (
                  <span key={i}>
                    {i > 0 && <span className="player-redacted">{t("logs.recordingPlayer.inputRedacted")}</span>}
                    {piece}
                  </span>
                ))}
              </span>
            </div>
          )}
        </div>
        {paneOpen && (
          <CommandPane record={record} state={extraction} position={view.position} visible={active}
            onSeek={(s) => {
              playback.current?.pause();
              seek(s);
            }}
            onClose={() => setPaneOpen(false)} />
        )}
      </div>
    </div>
  );
}
