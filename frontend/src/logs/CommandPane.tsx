import { useEffect, useMemo, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { useFrameStore } from "../frame/FrameContext";
import { ContextMenu, type MenuEntry } from "../ui/ContextMenu";
import type { CommandItem, Extraction } from "./commandExtract";
import { commandsCsv, commandsText, elapsed, exportFileName, oneLine, wallClock } from "./commandExport";
import type { RecordingInfo } from "./recordingsModel";
import "./player.css";
import "./logs.css";

export type ExtractionState =
  | { readonly phase: "idle" }
  | { readonly phase: "running"; readonly progress: number }
  | { readonly phase: "done"; readonly result: Extraction };

export interface CommandPaneProps {
  readonly record: RecordingInfo;
  readonly state: ExtractionState;
  readonly position: number;
  readonly visible: boolean;
  readonly onSeek: (seconds: number) => void;
  readonly onClose: () => void;
}

const ROW_HEIGHT = 26;
const MIN_WIDTH = 220;
const MAX_WIDTH = 720;
const OVERSCAN = 8;
const SAVED_NOTE_MS = 6000;

const METHOD_KEYS = {
  osc133: "terminal.commandFormat.methodOsc133",
  input: "terminal.commandFormat.methodInput",
  prompt: "terminal.commandFormat.methodPrompt",
} as const;

/** The last item whose time, less 0.2 s, the player has reached. */
export function currentIndex(items: readonly CommandItem[], position: number): number {
  let found = -1;
  for (let i = 0; i < items.length; i++) if (items[i]!.t - 0.2 <= position + 1e-6) found = i;
  return found;
}

function Marked({ text, needle }: { text: string; needle: string }) {
  if (needle === "") return <>{text}</>;
  const lower = text.toLowerCase();
  const parts: React.ReactNode[] = [];
  let at = 0;
  for (let i = lower.indexOf(needle); i >= 0; i = lower.indexOf(needle, at)) {
    parts.push(text.slice(at, i), <mark key={i}>{text.slice(i, i + needle.length)}</mark>);
    at = i + needle.length;
  }
  parts.push(text.slice(at));
  return <>{parts}</>;
}

/** The commands beside the player's screen: search, jump, copy and export. */
export function CommandPane({ record, state, position, visible, onSeek, onClose }: CommandPaneProps) {
  const { t } = useI18n();
  const store = useFrameStore();
  const [width, setWidth] = useState(340);
  const [find, setFind] = useState("");
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(400);
  const [menu, setMenu] = useState<{ at: { x: number; y: number }; entries: MenuEntry[] } | null>(null);
  const [exportOpen, setExportOpen] = useState(false);
  const list = useRef<HTMLDivElement>(null);
  const findField = useRef<HTMLInputElement>(null);

  const result = state.phase === "done" ? state.result : null;
  const needle = find.trim().toLowerCase();
  const shown = useMemo(
    () => (result ? result.items.filter((i) => needle === "" || i.text.toLowerCase().includes(needle)) : []),
    [result, needle],
  );
  const current = currentIndex(shown, position);

  useEffect(() => {
    if (!visible) return;
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "f" && findField.current) {
        e.preventDefault();
        findField.current.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [visible]);

  useEffect(() => {
    const box = list.current;
    if (!box) return;
    setViewHeight(box.clientHeight || 400);
    if (current < 0) return;
    const top = current * ROW_HEIGHT;
    if (top < box.scrollTop || top + ROW_HEIGHT > box.scrollTop + box.clientHeight) box.scrollTop = Math.max(0, top - box.clientHeight / 2);
  }, [current, result]);

  const startedAt = record.startedAt;
  const copyText = async (text: string, count?: number) => {
    try {
      await store.api!.term.clipboardWrite(text);
      if (count !== undefined) store.toast({ tone: "success", text: t("logs.commandListPane.copiedLines", { count }) });
    } catch (err) {
      store.toast({ tone: "error", text: t("logs.commandListPane.copyFailed", { error: displayError(err) }) });
    }
  };
  const copyShown = () => {
    const commands = shown.filter((i) => i.kind === "command");
    void copyText(commands.map((i) => i.text).join("\n"), commands.length);
  };
  const exportAs = async (format: "csv" | "txt") => {
    setExportOpen(false);
    const text = format === "csv"
      ? commandsCsv(shown, {
        startedAt, serverName: record.serverName, host: record.host,
        headers: ["csvTime", "csvElapsed", "csvCommand", "csvExitCode", "csvServer", "csvHost"].map((k) => t(`terminal.commandFormat.${k}`)),
      })
      : commandsText(shown, startedAt);
    try {
      const path = await store.api?.logs.exportCommands(text, exportFileName(record.serverName, startedAt, format), shown.length);
      if (typeof path === "string" && path !== "") {
        store.toast({ tone: "success", text: t("logs.commandListPane.savedLines", { count: shown.length, path }), duration: SAVED_NOTE_MS });
      }
    } catch (err) {
      store.toast({ tone: "error", text: t("logs.commandListPane.saveFailed", { error: displayError(err) }) });
    }
  };
  const jump = (item: CommandItem) => onSeek(Math.max(0, item.t - 0.2));

  const drag = (event: React.PointerEvent) => {
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = width;
    const move = (e: PointerEvent) => setWidth(Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, startWidth - (e.clientX - startX))));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(shown.length, Math.ceil((scrollTop + viewHeight) / ROW_HEIGHT) + OVERSCAN);
  const none = shown.length === 0;

  return (
    <aside className="cmd-pane" style={{ width }} aria-label={t("logs.commandListPane.heading")}>
      <div className="cmd-pane-handle" role="separator" aria-orientation="vertical" onPointerDown={drag} />
      <div className="cmd-pane-head">
        <h3>{`${t("logs.commandListPane.heading")}${result ? ` (${result.items.length})` : ""}`}</h3>
        <button type="button" className="button" aria-label={t("common.action.close")} data-tip={t("common.action.close")} onClick={onClose}>×</button>
      </div>
      {state.phase === "idle" && <p className="logs-muted cmd-pane-status" role="status">{t("logs.commandListPane.reading")}</p>}
      {state.phase === "running" && (
        <p className="logs-muted cmd-pane-status" role="status">{`${t("logs.commandListPane.searching")} ${Math.round(state.progress * 100)}%`}</p>
      )}
      {result && (
        <>
          <div className="cmd-pane-tools">
            <input ref={findField} className="field" type="search" aria-label={t("logs.commandListPane.find")} placeholder={t("logs.commandListPane.find")}
              value={find} onChange={(e) => setFind(e.target.value)} />
            <button type="button" className="button" disabled={none} onClick={copyShown}>
              {t(needle === "" ? "logs.commandListPane.copyAll" : "logs.commandListPane.copyFiltered")}
            </button>
            <span className="cmd-export">
              <button type="button" className="button" disabled={none} aria-expanded={exportOpen} onClick={() => setExportOpen(!exportOpen)}>
                {t("logs.commandListPane.export")}
              </button>
              {exportOpen && !none && (
                <span className="cmd-export-menu" role="menu">
                  <button type="button" role="menuitem" className="button" onClick={() => void exportAs("csv")}>{t("logs.commandListPane.exportCsv")}</button>
                  <button type="button" role="menuitem" className="button" onClick={() => void exportAs("txt")}>{t("logs.commandListPane.exportText")}</button>
                </span>
              )}
            </span>
          </div>
          <p className="logs-muted cmd-pane-method">
            {t(METHOD_KEYS[result.method])}
            {result.method === "prompt" && ` ${t("terminal.commandFormat.promptHint")}`}
            {result.tmux && ` ${t("terminal.commandFormat.tmuxNote")}`}
          </p>
          {result.items.length === 0 && <p className="logs-empty">{t("terminal.commandFormat.empty")}</p>}
          {result.items.length > 0 && none && <p className="logs-empty">{t("logs.commandListPane.noMatch")}</p>}
          <div ref={list} className="cmd-list" role="list" onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
            <div style={{ height: shown.length * ROW_HEIGHT, position: "relative" }}>
              {shown.slice(first, last).map((item, k) => {
                const index = first + k;
                return (
                  <div key={index} role="listitem" tabIndex={0}
                    className={`cmd-row${index === current ? " cmd-row-current" : ""}`}
                    style={{ top: index * ROW_HEIGHT, height: ROW_HEIGHT }}
                    data-tip={`+${elapsed(item.t)}\n${item.text}`}
                    onClick={() => jump(item)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" || e.key === " ") {
                        e.preventDefault();
                        jump(item);
                      }
                    }}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      setMenu({
                        at: { x: e.clientX, y: e.clientY },
                        entries: [
                          { label: t("logs.commandListPane.copyCommand"), run: () => void copyText(item.text) },
                          { label: t("logs.commandListPane.copyWithTime"), run: () => void copyText(`${wallClock(startedAt, item.t)}  ${item.text}`) },
                        ],
                      });
                    }}>
                    <span className="cmd-time">{wallClock(startedAt, item.t)}</span>
                    {item.kind === "answer" && <span className="badge cmd-answer">{t("logs.commandListPane.responseLabel")}</span>}
                    <span className="cmd-text"><Marked text={oneLine(item.text)} needle={needle} /></span>
                    {item.hostDiffers && <span className="badge cmd-host">{t("logs.commandListPane.otherHost")}</span>}
                    {item.exit !== undefined && item.exit !== 0 && (
                      <span className="badge cmd-exit" aria-label={t("logs.commandListPane.exitCode", { code: item.exit })}>{item.exit}</span>
                    )}
                  </div>
                );
              })}
            </div>
          </div>
        </>
      )}
      {menu && <ContextMenu entries={menu.entries} at={menu.at} onClose={() => setMenu(null)} />}
    </aside>
  );
}
