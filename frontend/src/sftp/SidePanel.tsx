import { useEffect, useMemo, useRef, useState } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { hooksOf, type SidebarViewProps } from "../frame/registrations";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { openDiffTab } from "../diff/open";
import { useI18n } from "../i18n";
import { activeTab, duplicateNumbers, isSplit, paneLabel, shownTitle } from "../panes/layout";
import type { TabRecord } from "../tabs/tab";
import { addRecentLocation } from "../storage/local";
import { dropHandled, dropsFor, onTerminalDrops } from "../terminal/drops";
import { BookmarkControl, type OpenRequest } from "../bookmarks/BookmarkControl";
import { useFavoriteRequests } from "../bookmarks/viewRequests";
import { sidePanelJobs, transferQueue, useTransferJobs } from "../transfers/queueState";
import { TransferQueueButton, TransferQueuePopup, TransferQueueProvider } from "../transfers/TransferQueue";
import { BasisMenu, CompareSwitches, SyncLink } from "./CompareControls";
import { FilePane, type PaneHandle } from "./FilePane";
import { useFileMarkApi } from "./fileMark";
import { sideTerminal } from "./fileViews";
import { countFailure, decide, downloadTarget, isPaused, isWindowsHome, normaliseFollowed, type ExecAnswer, type FailureRecord } from "./followModel";
import { parsePromptFolder, promptKey } from "./promptFolder";
import { Notices } from "./Notices";
import { joinPath } from "./paths";
import type { PaneDrag } from "./paneRegistry";
import { localOps, remoteOps } from "./sideOps";
import { followSplitDrag } from "./splitDrag";
import { useDirCompare } from "./useDirCompare";
import { useFileViewSettings } from "./useFileViewSettings";
import { useOpenFile } from "./useOpenFile";
import { useNotices } from "./useNotices";
import { usePaneQuestions } from "./usePaneQuestions";
import { usePaneSync } from "./usePaneSync";
import { useReloadAfterDone } from "./useReloadAfterDone";
import { useRemoteFolders } from "./useRemoteFolders";
import { useSftpConnection } from "./useSftpConnection";
import { gradeWord } from "../guard/model";
import "./sftp.css";

const LOCAL_PATH_SAVE_MS = 600;
const PROBE_AFTER_ENTER_MS = [300, 1200];
const OUTPUT_WINDOW_MS = 3000;
const OUTPUT_QUIET_MS = 50;
const clampShare = (v: number) => Math.min(0.8, Math.max(0.2, v));

export function SidePanel(_props: SidebarViewProps) {
  const { t } = useI18n();
  const store = useFrameStore();
  const frame = useFrameState();
  const terminal = sideTerminal(frame.layout);
  if (!store.api) return null;
  if (!terminal) {
    const front = activeTab(frame.layout);
    const hint = front?.kind === "remote" ? "hintRemote" : front?.kind === "terminal" && front.transport === "serial" ? "hintSerial"
      : front?.kind === "terminal" && (front.transport || front.cli) ? "hintLocal" : "hintSsh";
    return <div className="sftp-side-panel empty"><strong>{t("sftp.sftpSidebar.noTerminal")}</strong><span>{t(`sftp.sftpSidebar.${hint}`)}</span></div>;
  }
  if (terminal.state !== "connected" || !terminal.sessionId) {
    if (terminal.state === "connecting") return <div className="sftp-side-panel empty" aria-busy="true">{t("sftp.sftpSidebar.preparing")}</div>;
    return (
      <div className="sftp-side-panel empty">
        <strong>{t(terminal.cancelled ? "terminal.terminalView.connectCancelled" : "sftp.sftpSidebar.terminalLost")}</strong>
        <button type="button" onClick={() => store.updateTab(terminal.id, { reconnectKey: (terminal.reconnectKey ?? 0) + 1 })}>{t("sftp.sftpSidebar.reconnect")}</button>
      </div>
    );
  }
  const terminalActive = frame.layout.active[terminal.paneId ?? "left"] === terminal.id;
  return <Panel key={terminal.sessionId} api={store.api} terminal={terminal} terminalActive={terminalActive} />;
}

// The last remote folder per terminal tab, so a new panel starts where the old one was.
const lastRemoteOf = new Map<string, string>();

/** What following learnt about one terminal session; it outlives the panel, which changes with the focused terminal. */
interface FollowMemory {
  failures: FailureRecord | null;
  /** The server refuses exec channels, or is Windows: the probe is not asked again. */
  execEnded: boolean;
  windows: boolean;
  /** The terminal reported its folder itself. */
  reported: boolean;
  promptHost: string | null;
  pausedPromptKey: string | null;
  readonly bands: Set<string>;
}
const FOLLOW_MEMORY_KEPT = 64;
const followMemory = new Map<string, FollowMemory>();
function followMemoryOf(sessionId: string): FollowMemory {
  let m = followMemory.get(sessionId);
  if (!m) {
    m = { failures: null, execEnded: false, windows: false, reported: false, promptHost: null, pausedPromptKey: null, bands: new Set() };
    followMemory.set(sessionId, m);
    if (followMemory.size > FOLLOW_MEMORY_KEPT) followMemory.delete(followMemory.keys().next().value!);
  }
  return m;
}
// Exec kinds whose folder is not of a shell on this server.
const NOT_OWN_SHELL = ["ssh", "screen", "tmuxc"];

function Panel({ api, terminal, terminalActive }: { api: Facade; terminal: TabRecord; terminalActive: boolean }) {
  const { t } = useI18n();
  const store = useFrameStore();
  const { ui, defaultPolicy, backupPattern, dblAction } = useFileViewSettings();
  const { layout } = useFrameState();
  const server = store.server(terminal.serverId);
  const serverName = server?.name || terminal.title;
  // The remote header names the server as the tab strip does, and where the terminal is when the window is split.
  const shownName = shownTitle(serverName, duplicateNumbers(layout.tabs).get(terminal.id));
  const paneName = isSplit(layout) ? paneLabel(terminal.paneId ?? "left", layout.dir) : null;
  const sessionId = terminal.sessionId!;
  const jobs = useTransferJobs();
  const notices = useNotices();
  const { notify } = notices;
  const questions = usePaneQuestions();
  const [follow, setFollow] = useState<{ status: "ok" | "guess" | "paused"; reason: string } | null>(null);
  const [band, setBand] = useState<string | null>(null);
  const [share, setShare] = useState(() => clampShare(typeof ui.sftpSplit === "number" ? ui.sftpSplit : 0.6));
  const localPane = useRef<PaneHandle>(null);
  const remotePane = useRef<PaneHandle>(null);
  const body = useRef<HTMLDivElement>(null);
  const remoteCollapsed = ui.sftpRemoteCollapsed === true;
  const localCollapsed = ui.sftpLocalCollapsed !== false;
  const localFirst = ui.sftpLocalFirst === true;

  const conn = useSftpConnection({
    api,
    open: async () => String(await api.sftp.openShared(sessionId)),
    closeOnUnmount: () => false,
    texts: { error: t("sftp.sftpSidebar.channelClosed"), ended: t("sftp.sftpSidebar.channelClosed") },
  });
  // Leaving the terminal: a connection still used by transfers stays until they end.
  const connId = useRef<string | null>(null);
  connId.current = conn.id;
  useEffect(() => () => {
    const id = connId.current;
    if (!id) return;
    if (!transferQueue()?.retire(id)) api.sftp.close(id);
  }, [api]);

  const sftpId = conn.ready ? conn.id : null;
  const local = useMemo(() => localOps(api), [api]);
  const remote = useMemo(() => (sftpId ? remoteOps(api, sftpId, terminal.serverId) : null), [api, sftpId, terminal.serverId]);
  const group = `sftp-side:${sessionId}`;
  const remoteSource = useRemoteFolders(api, sftpId);
  const compare = useDirCompare(sftpId);
  const { marks, marksOn, setMarksOn } = compare;
  const shown = useMemo(() => (conn.id ? sidePanelJobs(jobs, conn.id, transferQueue()?.retiredIds() ?? new Set()) : []), [jobs, conn.id]);

  // Transfers ------------------------------------------------------------
  const enqueue = async (direction: "upload" | "download", sources: readonly string[], targetDir: string | null) => {
    if (!sftpId) {
      notify("warn", t("sftp.sftpSidebar.remoteNotReady"));
      return null;
    }
    if (sources.length === 0 || !targetDir) return null;
    try {
      return String(await api.transfers.enqueue({ sftpId, direction, sources: [...sources], targetDir, conflict: defaultPolicy }));
    } catch (e) {
      notify("error", displayError(e));
      return null;
    }
  };

  const downloadsFolder = async (): Promise<string | null> => {
    try {
      const home = String(await api.local.home());
      const downloads = joinPath(home, "Downloads");
      return await api.local.list(downloads).then(() => downloads, () => home);
    } catch {
      return null;
    }
  };

  const download = async (sources: readonly string[], dir?: string) => {
    const last = typeof ui.sftpLastDownloadDir === "string" && ui.sftpLastDownloadDir !== "" ? ui.sftpLastDownloadDir : null;
    const target = dir ?? downloadTarget(!localCollapsed, localPane.current?.currentPath() ?? null, last, last ? null : await downloadsFolder());
    if (!target) {
      notify("warn", t("sftp.sftpSidebar.noDownloadFolder"));
      return null;
    }
    if (localCollapsed && !dir) void store.saveUi("sftpLastDownloadDir", target);
    const batch = await enqueue("download", sources, target);
    return batch ? { batch, dir: target } : null;
  };

  const downloadTo = async (sources: readonly string[]) => {
    try {
      const dir = await api.local.chooseFolder(t("sftp.sftpSidebar.chooseDownloadFolder"));
      if (typeof dir !== "string" || dir === "") return;
      void store.saveUi("sftpLastDownloadDir", dir);
      void enqueue("download", sources, dir);
    } catch (e) {
      notify("error", displayError(e));
    }
  };

  const upload = (sources: readonly string[], dir?: string) => void enqueue("upload", sources, dir ?? remotePane.current?.currentPath() ?? null);

  const paneDrop = (drag: PaneDrag, dir: string) => {
    const sources = drag.items.map((i) => i.path);
    if (drag.side === "local") upload(sources, dir);
    else void download(sources, dir);
  };

  const opening = useOpenFile({
    api, sftpId, dblAction, jobs: shown, notify, notReady: t("sftp.sftpSidebar.remoteNotReady"),
    download: (path) => download([path]),
    upload: (path) => upload([path]),
  });
  const fileMarkApi = useFileMarkApi(sftpId, serverName, (a, b) => {
    openDiffTab(store, { spec: a.source, label: a.label }, { spec: b.source, label: b.label }, t);
  });

  // Both panes reload shortly after more jobs of this connection are done.
  const doneCount = useMemo(() => shown.filter((j) => j.state === "done").length, [shown]);
  useReloadAfterDone(doneCount, [localPane, remotePane]);

  // The local folder is remembered shortly after the last change.
  const localSave = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (localSave.current) clearTimeout(localSave.current);
  }, []);

  // Following the terminal's folder --------------------------------------------
  const followOn = ui.sftpFollowCwd !== false;
  const promptOn = ui.sftpFollowPrompt !== false;
  const reportedOn = ui.sftpFollowOsc7 !== false;
  const memory = followMemoryOf(sessionId);
  const home = useMemo(() => (sftpId ? api.sftp.home(sftpId).then((h) => (typeof h === "string" ? h : null), () => null) : null), [api, sftpId]);
  const showBand = (kind: string, text: string) => {
    if (memory.bands.has(kind)) return;
    memory.bands.add(kind);
    setBand(text);
  };

  const goFollowed = async (path: string, rootGuess: boolean) => {
    const pane = remotePane.current;
    if (!pane || pane.currentPath() === path) return;
    const ok = await pane.goTo(path, true);
    if (!ok && rootGuess) notify("warn", t("sftp.sftpSidebar.rootNotOpenable", { path }));
  };

  const probe = async (fromEnter: boolean) => {
    if (!sftpId || !home || memory.reported) return;
    const homeDir = await home;
    const line = promptOn ? hooksOf(terminal.id)?.promptLine?.() ?? null : null;
    const prompt = line === null ? null : parsePromptFolder(line, homeDir);
    if (isPaused(memory.failures, Date.now())) {
      // While paused only a prompt that shows something new is worth a look.
      const key = promptKey(prompt);
      if (key === null || key === memory.pausedPromptKey) return;
      memory.pausedPromptKey = key;
    }
    if (isWindowsHome(homeDir)) memory.windows = true;
    let exec: ExecAnswer | null = null;
    if (!memory.execEnded && !memory.windows) {
      try {
        const a = (await api.ssh.cwdDetail(sessionId)) as Partial<ExecAnswer> | null;
        exec = { path: typeof a?.path === "string" ? a.path : null, kind: typeof a?.kind === "string" ? a.kind : "shell", climbed: a?.climbed === true, ...(typeof a?.reason === "string" ? { reason: a.reason } : {}) };
      } catch {
        exec = { path: null, kind: "shell", climbed: false, reason: "other" };
      }
      if (exec.reason === "exec-refused" || exec.reason === "windows") {
        memory.execEnded = true;
        if (exec.reason === "windows") memory.windows = true;
        if (exec.reason === "exec-refused") showBand("refused", t("sftp.sftpSidebar.execRefusedBand"));
      }
    }
    // A prompt seen while the exec probe reads this server's own shell names this server.
    if (exec?.path && prompt?.host && !NOT_OWN_SHELL.includes(exec.kind)) memory.promptHost = prompt.host;
    const d = decide({ windowsServer: memory.windows, exec, prompt, ownHosts: [server?.host ?? "", serverName, memory.promptHost ?? ""] });
    const reason = t(d.reasonKey, d.reasonArgs);
    if (d.failure) {
      if (fromEnter) {
        memory.failures = countFailure(memory.failures, d.failure, Date.now());
        if (isPaused(memory.failures, Date.now())) {
          const paused = t("sftp.sftpSidebar.followPaused", { reason });
          setFollow({ status: "paused", reason: paused });
          showBand("paused", paused);
          return;
        }
      }
    } else {
      memory.failures = null;
      memory.pausedPromptKey = null;
    }
    setFollow({ status: d.status, reason });
    const target = d.path === null ? null : normaliseFollowed(d.path);
    if (target) {
      store.updateTab(terminal.id, { cwd: target });
      await goFollowed(target, d.rootGuess === true);
    }
  };

  // Only the moments below move the pane: a render for any other reason must
  // neither probe the server nor take the pane back from where the user went.
  const latestFollow = useRef({ probe, goFollowed });
  latestFollow.current = { probe, goFollowed };

  // A folder the terminal reports itself (OSC 7, OSC 9;9) wins over probing.
  useEffect(() => {
    const reported = terminal.shellCwd ? normaliseFollowed(terminal.shellCwd) : null;
    if (!followOn || !reportedOn || !sftpId || !terminalActive || !reported) return;
    memory.reported = true;
    void latestFollow.current.goFollowed(reported, false);
  }, [followOn, reportedOn, sftpId, terminalActive, terminal.shellCwd, memory]);

  useEffect(() => {
    if (!followOn || !sftpId || !terminalActive) return;
    const probe = (fromEnter: boolean) => latestFollow.current.probe(fromEnter);
    void probe(false);
    const timers = new Set<ReturnType<typeof setTimeout>>();
    let enterAt = 0;
    let quiet: ReturnType<typeof setTimeout> | null = null;
    const later = (ms: number, fromEnter: boolean) => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        void probe(fromEnter);
      }, ms);
      timers.add(timer);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Enter" || e.isComposing) return;
      const inTerminal = (e.target as HTMLElement | null)?.closest?.(".terminal-view");
      if (!inTerminal) return;
      enterAt = Date.now();
      for (const ms of PROBE_AFTER_ENTER_MS) later(ms, true);
    };
    const offData = api.ssh.onData(((id: unknown) => {
      if (id !== sessionId || Date.now() - enterAt > OUTPUT_WINDOW_MS) return;
      if (quiet) clearTimeout(quiet);
      quiet = setTimeout(() => void probe(false), OUTPUT_QUIET_MS);
    }) as never);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      offData();
      if (quiet) clearTimeout(quiet);
      for (const timer of timers) clearTimeout(timer);
    };
  }, [followOn, sftpId, terminalActive, api, sessionId]);

  const toggleFollow = () => {
    if (!followOn) {
      memory.failures = null;
      memory.pausedPromptKey = null;
      setBand(null);
    }
    void store.saveUi("sftpFollowCwd", !followOn);
  };

  // Files dropped on the terminal tab go into its folder once the connection is ready.
  const dropInto = useRef<(paths: readonly string[]) => Promise<void>>(async () => undefined);
  dropInto.current = async (paths) => {
    const folder = normaliseFollowed(terminal.shellCwd ?? terminal.cwd ?? "")
      ?? remotePane.current?.currentPath() ?? (home ? await home : null);
    await enqueue("upload", paths, folder);
  };
  useEffect(() => {
    if (!sftpId) return;
    const take = () => {
      for (const drop of dropsFor(terminal.id)) {
        dropHandled(drop.nonce);
        void dropInto.current(drop.paths);
      }
    };
    take();
    return onTerminalDrops(take);
  }, [sftpId, terminal.id]);

  // Browse sync and marks -------------------------------------------------------
  const sync = usePaneSync({ local: localPane, remote: remotePane }, { local, remote },
    () => notify("info", t("sftp.useBrowseSync.outsideNotice")), questions.askMissing);

  const openFavorite = (f: OpenRequest) => {
    sync.setOn(false);
    const lp = "localPath" in f ? f.localPath : undefined;
    const rp = f.remotePath;
    void (async () => {
      if (lp) {
        if (localCollapsed) await store.saveUi("sftpLocalCollapsed", false);
        await localPane.current?.goTo(lp);
      }
      if (rp) {
        if (remotePane.current) await remotePane.current.goTo(rp);
        else notify("warn", t("sftp.sftpSidebar.remoteNotReady"));
      }
      if ("syncBrowse" in f && f.syncBrowse) sync.setOn(true);
      setMarksOn("dirCompare" in f && f.dirCompare === true);
    })();
  };

  // The folders the panes show, so a save takes the folders of now, not of the last render.
  const [shownPaths, setShownPaths] = useState({ local: "", remote: "" });
  const requests = useFavoriteRequests(terminal.id, conn.state !== "connecting", openFavorite);

  const dragSplit = (e: React.PointerEvent) => {
    const el = body.current;
    if (!el) return;
    let latest = share;
    followSplitDrag(e, el, "y", (at) => {
      latest = clampShare(at);
      setShare(latest);
    }, () => void store.saveUi("sftpSplit", Math.round(latest * 1000) / 1000));
  };

  const { askClash } = questions;
  const summary = marks ? [
    t("sftp.sftpSidebar.compareSummary", { only: marks.counts.only, newer: marks.counts.newer, size: marks.counts.size + marks.counts.type }),
    ...(marks.casePairs > 0 ? [t("sftp.sftpSidebar.compareSummaryCase", { count: marks.counts.case })] : []),
  ].join(" ") : null;

  const remoteSection = (
    <section className={`sftp-section${remoteCollapsed ? " folded" : ""}`} key="remote"
      style={!remoteCollapsed && !localCollapsed ? { flexBasis: `${(localFirst ? 1 - share : share) * 100}%` } : undefined}>
      <button type="button" className="sftp-section-head" aria-expanded={!remoteCollapsed} onClick={() => void store.saveUi("sftpRemoteCollapsed", !remoteCollapsed)}>
        {remoteCollapsed ? "▸" : "▾"} {shownName}
        {paneName && <span className="sftp-section-pane"> · {paneName}</span>}
        {server?.environment && <span className={`sftp-env sftp-env-${server.environment}`}>{gradeWord(server.environment)}</span>}
      </button>
      {!remoteCollapsed && (
        <>
          {band && <div className="sftp-band" role="status">{band}<button type="button" aria-label={t("common.action.close")} onClick={() => setBand(null)}>×</button></div>}
          {remote ? (
            <FilePane key={sftpId} handle={remotePane} ops={remote} group={group} compact initialPath={lastRemoteOf.get(terminal.id) ?? terminal.shellCwd ?? terminal.cwd}
              transferLabel={t("sftp.sftpView.download")} marks={marks?.right} askClash={askClash} backupPattern={backupPattern}
              fileMark={fileMarkApi("remote")} onEdit={(p) => opening.editFile("remote", p)}
              onOpenFile={(p) => opening.openFile("remote", p)} onTransfer={(s) => void download(s)} onDownloadTo={(s) => void downloadTo(s)}
              onPaneDrop={paneDrop} onDesktopDrop={(s, dir) => upload(s, dir)}
              onEditVim={ui.showVimEdit === true ? (p) => void store.openVim(terminal.serverId, p) : undefined}
              onPathChange={(p) => {
                setShownPaths((o) => ({ ...o, remote: p }));
                lastRemoteOf.set(terminal.id, p);
                addRecentLocation({ serverId: terminal.serverId, path: p, at: Date.now() });
                sync.arrived("remote", p);
              }}
              onListing={(l) => compare.setListing("remote", l)} navigationGuard={(p) => sync.guard("remote", p)} pathBarExtra={<SyncLink sync={sync} />} notify={notify} />
          ) : conn.state === "connecting" ? (
            <div className="sftp-connecting" aria-busy="true">{t("sftp.sftpSidebar.preparing")}</div>
          ) : (
            <div className="sftp-offline" role="alert">
              <span>{conn.failure ?? t("sftp.sftpSidebar.channelClosed")}</span>
              <button type="button" onClick={conn.connect}>{t("sftp.sftpSidebar.reopen")}</button>
            </div>
          )}
        </>
      )}
    </section>
  );
  const localSection = (
    <section className={`sftp-section${localCollapsed ? " folded" : ""}`} key="local"
      style={!remoteCollapsed && !localCollapsed ? { flexBasis: `${(localFirst ? share : 1 - share) * 100}%` } : undefined}>
      <button type="button" className="sftp-section-head" aria-expanded={!localCollapsed} onClick={() => void store.saveUi("sftpLocalCollapsed", !localCollapsed)}>
        {localCollapsed ? "▸" : "▾"} {t("sftp.sftpSidebar.local")}
      </button>
      {!localCollapsed && (
        <FilePane handle={localPane} ops={local} group={group} compact initialPath={typeof ui.sftpLocalPath === "string" ? ui.sftpLocalPath : undefined}
          transferLabel={t("sftp.sftpView.upload")} marks={marks?.left} askClash={askClash} backupPattern={backupPattern}
          fileMark={fileMarkApi("local")} onEdit={(p) => opening.editFile("local", p)}
          onOpenFile={(p) => opening.openFile("local", p)} onTransfer={(s) => upload(s)} onPaneDrop={paneDrop}
          onPathChange={(p) => {
            setShownPaths((o) => ({ ...o, local: p }));
            if (localSave.current) clearTimeout(localSave.current);
            localSave.current = setTimeout(() => void store.saveUi("sftpLocalPath", p), LOCAL_PATH_SAVE_MS);
            sync.arrived("local", p);
          }}
          onListing={(l) => compare.setListing("local", l)} navigationGuard={(p) => sync.guard("local", p)} pathBarExtra={<SyncLink sync={sync} />} notify={notify} />
      )}
    </section>
  );
  const sections = localFirst ? [localSection, remoteSection] : [remoteSection, localSection];

  return (
    <TransferQueueProvider jobs={shown}>
      <div className="sftp-side-panel">
        <div className="sftp-side-head">
          <strong>SFTP</strong>
          <button type="button" data-tip={t("sftp.sftpSidebar.refresh")} aria-label={t("sftp.sftpSidebar.refresh")}
            onClick={() => { localPane.current?.refresh(); remotePane.current?.refresh(); }}>⟳</button>
          <button type="button" data-tip={t("sftp.sftpSidebar.openTab")} aria-label={t("sftp.sftpSidebar.openTab")}
            onClick={() => store.openSftp(terminal.serverId, {
              ...(localPane.current?.currentPath() ? { local: localPane.current.currentPath()! } : {}),
              ...(remotePane.current?.currentPath() ? { remote: remotePane.current.currentPath()! } : {}),
            })}>↗</button>
          <button type="button" className={`sftp-follow status-${follow?.status ?? "none"}`} aria-pressed={followOn}
            data-tip={follow?.reason ?? t("sftp.sftpSidebar.follow")} onClick={toggleFollow}>{t("sftp.sftpSidebar.follow")}</button>
        </div>
        <div className="sftp-side-buttons">
          <CompareSwitches sync={sync} compare={compare} syncDisabled={!sftpId} />
          <span className="sftp-side-tools">
            <BookmarkControl serverId={terminal.serverId} serverName={serverName}
              location={{ local: localCollapsed ? "" : shownPaths.local, remote: sftpId ? shownPaths.remote : "" }}
              options={{ syncBrowse: sync.base !== null, dirCompare: marksOn }} onOpen={openFavorite} notify={(tone, text) => notify(tone, text)}
              manageRequest={requests.manageRequest} saveRequest={requests.saveRequest} remoteSource={remoteSource} />
            <TransferQueueButton />
          </span>
        </div>
        {summary && <div className="sftp-compare-summary">{summary}</div>}
        <div ref={body} className="sftp-side-body">
          {sections[0]}
          {!remoteCollapsed && !localCollapsed && <div className="sftp-side-splitter" role="separator" aria-orientation="horizontal" onPointerDown={dragSplit} />}
          {sections[1]}
        </div>
        {conn.id && <TransferQueuePopup api={api} serverName={serverName} sftpId={conn.id} defaultPolicy={defaultPolicy} />}
        <Notices list={notices.list} onClose={notices.close} />
        <BasisMenu compare={compare} onChosen={(label) => notify("info", label)} />
        {questions.dialogs}
        {opening.dialog}
      </div>
    </TransferQueueProvider>
  );
}
