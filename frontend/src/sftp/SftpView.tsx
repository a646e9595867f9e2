import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { actionHandler, type TabViewProps } from "../frame/registrations";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { openDiffTab } from "../diff/open";
import { useI18n } from "../i18n";
import { addRecentLocation } from "../storage/local";
import { BookmarkControl, type OpenRequest } from "../bookmarks/BookmarkControl";
import { useFavoriteRequests } from "../bookmarks/viewRequests";
import { CONFLICT_POLICIES } from "../transfers/conflictModel";
import { TransferDrawer } from "../transfers/TransferPanel";
import { jobsOfConnection, useTransferJobs } from "../transfers/queueState";
import { BasisMenu, CompareSwitches, SyncLink } from "./CompareControls";
import { markOf, useFileMarkApi, type FileMark } from "./fileMark";
import { FilePane, type PaneHandle } from "./FilePane";
import type { PaneDrag } from "./paneRegistry";
import { localOps, remoteOps } from "./sideOps";
import { useDirCompare } from "./useDirCompare";
import { useFileViewSettings } from "./useFileViewSettings";
import { useNotices } from "./useNotices";
import { useOpenFile } from "./useOpenFile";
import { usePaneQuestions } from "./usePaneQuestions";
import { usePaneSync } from "./usePaneSync";
import { useReloadAfterDone } from "./useReloadAfterDone";
import { useRemoteFolders } from "./useRemoteFolders";
import { useSftpConnection } from "./useSftpConnection";
import { Notices } from "./Notices";
import { phaseText } from "../terminal/Banners";
import { splitLimits } from "./layout";
import { followSplitDrag } from "./splitDrag";
import { Dropdown } from "../ui/Dropdown";
import "./sftp.css";

export function SftpView(props: TabViewProps) {
  const store = useFrameStore();
  if (!store.api) return <div className="sftp-view" />;
  return <SftpTab {...props} api={store.api} />;
}

function SftpTab({ tab, api }: TabViewProps & { api: Facade }) {
  const { t } = useI18n();
  const store = useFrameStore();
  const { ui, defaultPolicy, backupPattern, dblAction } = useFileViewSettings();
  const server = store.server(tab.serverId);
  const serverName = server?.name || tab.title;
  const jobs = useTransferJobs();
  const [policy, setPolicy] = useState(defaultPolicy);
  const notices = useNotices();
  const { notify } = notices;
  const questions = usePaneQuestions();
  const [paths, setPaths] = useState<{ local: string; remote: string }>({ local: "", remote: "" });
  const [focused, setFocused] = useState<"local" | "remote">("remote");
  const [counts, setCounts] = useState({ local: 0, remote: 0 });
  const [ratio, setRatio] = useState(() => (typeof ui.sftpDualSplit === "number" ? ui.sftpDualSplit : 0.5));
  const [width, setWidth] = useState(0);
  const [lastRemote, setLastRemote] = useState<string | undefined>(tab.startPaths?.remote);
  const localPane = useRef<PaneHandle>(null);
  const remotePane = useRef<PaneHandle>(null);
  const body = useRef<HTMLDivElement>(null);

  const conn = useSftpConnection({
    api,
    open: async () => String(await api.sftp.open(tab.serverId)),
    adoptId: tab.sftpId,
    unlockVault: async () => {
      const unlock = actionHandler("vault.requestUnlock");
      return unlock ? (await unlock()) === true : false;
    },
    onState: (state) => store.updateTab(tab.id, { state }),
    onId: (id) => store.updateTab(tab.id, { sftpId: id ?? undefined }),
    closeOnUnmount: () => !store.wasHandedOver(tab.id),
    texts: { error: t("sftp.sftpView.connectError"), ended: t("sftp.sftpView.connectionEnded") },
    reconnectKey: tab.reconnectKey,
  });
  const sftpId = conn.ready ? conn.id : null;
  const local = useMemo(() => localOps(api), [api]);
  const remote = useMemo(() => (sftpId ? remoteOps(api, sftpId, tab.serverId) : null), [api, sftpId, tab.serverId]);
  const group = `sftp-tab:${tab.id}`;
  const remoteSource = useRemoteFolders(api, sftpId);
  const compare = useDirCompare(sftpId);
  const { marks, marksOn, setMarksOn } = compare;

  // Transfers ------------------------------------------------------------
  const enqueue = useCallback(async (direction: "upload" | "download", sources: readonly string[], targetDir: string | null): Promise<string | null> => {
    if (!sftpId || sources.length === 0 || !targetDir) return null;
    try {
      return String(await api.transfers.enqueue({ sftpId, direction, sources: [...sources], targetDir, conflict: policy }));
    } catch (e) {
      notify("error", displayError(e));
      return null;
    }
  }, [api, sftpId, policy, notify]);

  const upload = (sources: readonly string[], dir?: string) => void enqueue("upload", sources, dir ?? remotePane.current?.currentPath() ?? null);
  const download = (sources: readonly string[], dir?: string) => void enqueue("download", sources, dir ?? localPane.current?.currentPath() ?? null);

  const downloadTo = async (sources: readonly string[]) => {
    try {
      const dir = await api.local.chooseFolder(t("sftp.sftpView.downloadFolderTitle"));
      if (typeof dir === "string" && dir !== "") download(sources, dir);
    } catch (e) {
      notify("error", displayError(e));
    }
  };

  // Both panes reload shortly after more jobs of this connection are done.
  const doneCount = useMemo(() => jobs.filter((j) => j.sftpId === conn.id && j.state === "done").length, [jobs, conn.id]);
  useReloadAfterDone(doneCount, [localPane, remotePane]);

  // The tab keeps the folders shown, so that a move to another window starts there.
  useEffect(() => {
    if (!paths.local && !paths.remote) return;
    store.updateTab(tab.id, { startPaths: { ...(paths.local ? { local: paths.local } : {}), ...(paths.remote ? { remote: paths.remote } : {}) } });
  }, [paths.local, paths.remote]);

  // Frame requests: navigate and upload carry a nonce.
  const request = tab.request as { nonce?: unknown; kind?: string; localPath?: string; remotePath?: string; paths?: string[]; dir?: string } | undefined;
  const handledNonce = useRef<unknown>(undefined);
  useEffect(() => {
    if (!request || request.nonce === handledNonce.current) return;
    if (request.kind === "upload") {
      const dir = request.dir ?? remotePane.current?.currentPath();
      if (!sftpId || !dir || !request.paths) return;
      handledNonce.current = request.nonce;
      upload(request.paths, dir);
      store.updateTab(tab.id, { request: undefined });
    } else if (request.kind === "navigate") {
      handledNonce.current = request.nonce;
      if (request.localPath) void localPane.current?.goTo(request.localPath);
      if (request.remotePath) setLastRemote(request.remotePath);
      if (request.remotePath && remotePane.current) void remotePane.current.goTo(request.remotePath);
    }
  }, [request?.nonce, sftpId]);

  // Opening files ---------------------------------------------------------
  const opening = useOpenFile({
    api, sftpId, dblAction, jobs, notify, notReady: t("sftp.sftpView.remoteNotReady"),
    download: async (path) => {
      const dir = localPane.current?.currentPath() ?? null;
      const batch = await enqueue("download", [path], dir);
      return batch && dir ? { batch, dir } : null;
    },
    upload: (path) => upload([path]),
  });

  // Browse sync and difference marks ----------------------------------------
  const sync = usePaneSync({ local: localPane, remote: remotePane }, { local, remote },
    () => notify("info", t("sftp.useBrowseSync.outsideNotice")), questions.askMissing);

  const compareFiles = (a: FileMark, b: FileMark) => {
    openDiffTab(store, { spec: a.source, label: a.label }, { spec: b.source, label: b.label }, t);
  };
  const fileMarkApi = useFileMarkApi(sftpId, serverName, compareFiles);

  const openFavorite = (f: OpenRequest) => {
    sync.setOn(false);
    const lp = "localPath" in f ? f.localPath : undefined;
    const rp = f.remotePath;
    void (async () => {
      if (lp) await localPane.current?.goTo(lp);
      if (rp && remotePane.current) await remotePane.current.goTo(rp);
      if ("syncBrowse" in f && f.syncBrowse) sync.setOn(true);
      setMarksOn("dirCompare" in f && f.dirCompare === true);
    })();
  };

  const requests = useFavoriteRequests(tab.id, conn.state !== "connecting", openFavorite);

  // Layout -------------------------------------------------------------------
  useEffect(() => {
    const el = body.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    setWidth(el.clientWidth);
    return () => ro.disconnect();
  }, []);
  const limits = splitLimits(width);
  const shown = Math.min(limits.max, Math.max(limits.min, ratio));
  const dragSplit = (e: React.PointerEvent) => {
    const el = body.current;
    if (!el) return;
    let latestRatio = ratio;
    followSplitDrag(e, el, "x", (at) => {
      latestRatio = at;
      setRatio(latestRatio);
    }, () => {
      const l = splitLimits(el.clientWidth);
      const kept = Math.round(Math.min(l.max, Math.max(l.min, latestRatio)) * 1000) / 1000;
      setRatio(kept);
      void store.saveUi("sftpDualSplit", kept);
    });
  };

  const onKeys = (e: React.KeyboardEvent) => {
    if (e.key === "Tab" && !e.ctrlKey && !e.altKey && !e.metaKey) {
      const other = focused === "local" ? remotePane : localPane;
      const el = body.current?.querySelector<HTMLElement>(`.file-pane[data-side="${focused === "local" ? "remote" : "local"}"] [data-row]`);
      if (other.current && el) {
        e.preventDefault();
        el.focus();
      }
    } else if (e.key === "Enter" && e.ctrlKey) {
      e.preventDefault();
      const pane = focused === "local" ? localPane.current : remotePane.current;
      const dir = pane?.currentPath();
      const sel = pane?.selected() ?? [];
      if (!dir || sel.length === 0) return;
      const full = sel.map((s) => `${dir.endsWith("/") || dir.endsWith("\\") ? dir : `${dir}${dir.includes("\\") && !dir.includes("/") ? "\\" : "/"}`}${s.name}`);
      if (focused === "local") upload(full);
      else download(full);
    } else if (e.key === "F6") {
      e.preventDefault();
      const root = (e.currentTarget as HTMLElement);
      const inToolbar = (e.target as HTMLElement).closest(".sftp-toolbar");
      const list = (side: string) => root.querySelector<HTMLElement>(`.file-pane[data-side="${side}"] [data-row]`) ?? root.querySelector<HTMLElement>(`.file-pane[data-side="${side}"] .fp-list`);
      if (inToolbar) list("local")?.focus();
      else if ((e.target as HTMLElement).closest('.file-pane[data-side="remote"]')) root.querySelector<HTMLElement>(".sftp-toolbar button:not(:disabled)")?.focus();
      else list("remote")?.focus();
    } else if (e.key === "Escape" && !conn.ready && conn.state === "connecting") {
      conn.cancel(t("sftp.connect.cancelled"));
    }
  };

  const paneDrop = (drag: PaneDrag, dir: string) => {
    const sources = drag.items.map((i) => i.path);
    if (drag.side === "local") upload(sources, dir);
    else download(sources, dir);
  };

  const { askClash } = questions;

  const selectedLocal = localPane.current?.selected() ?? [];
  const selectedRemote = remotePane.current?.selected() ?? [];
  const oneEach = counts.local === 1 && counts.remote === 1 && selectedLocal.length === 1 && selectedRemote.length === 1 &&
    selectedLocal[0].kind === "file" && selectedRemote[0].kind === "file";
  const summary = marks ? [
    t("sftp.sftpView.compareSummary", { only: marks.counts.only, newer: marks.counts.newer, size: marks.counts.size + marks.counts.type }),
    ...(marks.casePairs > 0 ? [t("sftp.sftpView.compareCaseSummary", { count: marks.counts.case })] : []),
  ].join(" ") : null;
  const elapsed = conn.progress ? Math.floor((Date.now() - conn.progress.since) / 1000) : 0;
  useSecondTicks(conn.state === "connecting" && !remote);
  const policyTip = t(`sftp.sftpView.policyTip.${policy}`);

  return (
    <div className="sftp-view" onKeyDown={onKeys}>
      <div className="sftp-toolbar" role="toolbar" aria-label={t("sftp.sftpView.toolbar")}>
        <button type="button" disabled={!sftpId || counts.local === 0} onClick={() => {
          const dir = localPane.current?.currentPath();
          if (dir) upload((localPane.current?.selected() ?? []).map((e) => joinIn(dir, e.name)));
        }}>{t("sftp.sftpView.upload")}</button>
        <button type="button" disabled={!sftpId || counts.remote === 0} onClick={() => {
          const dir = remotePane.current?.currentPath();
          if (dir) download((remotePane.current?.selected() ?? []).map((e) => joinIn(dir, e.name)));
        }}>{t("sftp.sftpView.download")}</button>
        <button type="button" disabled={focused === "remote" && !sftpId} onClick={() => (focused === "remote" ? remotePane : localPane).current?.newFolder()}>{t("sftp.sftpView.newFolder")}</button>
        <button type="button" onClick={() => { localPane.current?.refresh(); remotePane.current?.refresh(); }}>{t("sftp.sftpView.refresh")}</button>
        <button type="button" onClick={() => store.openCompare({ serverId: tab.serverId, localPath: paths.local, remotePath: paths.remote })}>{t("sftp.sftpView.compareFolders")}</button>
        <button type="button" disabled={!oneEach} onClick={() => {
          const l = localPane.current?.currentPath();
          const r = remotePane.current?.currentPath();
          if (!l || !r || !sftpId) return;
          compareFiles(markOf("local", joinIn(l, selectedLocal[0].name), sftpId, serverName), markOf("remote", joinIn(r, selectedRemote[0].name), sftpId, serverName));
        }}>{t("sftp.sftpView.compareFiles")}</button>
        <CompareSwitches sync={sync} compare={compare} syncDisabled={!sftpId} />
        <BookmarkControl serverId={tab.serverId} serverName={serverName} location={{ local: paths.local, remote: sftpId ? paths.remote : "" }}
          options={{ syncBrowse: sync.base !== null, dirCompare: marksOn }} onOpen={openFavorite}
          notify={(tone, text) => notify(tone, text)} manageRequest={requests.manageRequest} saveRequest={requests.saveRequest}
          remoteSource={remoteSource} />
        <label className="sftp-policy" data-tip={policyTip}>
          {t("sftp.sftpView.policyLabel")}
          <Dropdown value={policy} onChange={setPolicy} data-tip={policyTip}
            options={CONFLICT_POLICIES.map(([v, key]) => ({ value: v, label: t(key) }))} />
        </label>
        {summary && <span className="sftp-compare-summary" data-tip={t("sftp.sftpView.dirCompareDesc")}>{summary}</span>}
      </div>
      <div ref={body} className="sftp-body">
        <div className="sftp-side" style={{ flexBasis: `${shown * 100}%` }}>
          <FilePane handle={localPane} ops={local} group={group} initialPath={tab.startPaths?.local ?? (typeof ui.sftpLocalPath === "string" ? ui.sftpLocalPath : undefined)}
            transferLabel={t("sftp.sftpView.upload")} marks={marks?.left} fileMark={fileMarkApi("local")} askClash={askClash} backupPattern={backupPattern}
            onOpenFile={(p) => opening.openFile("local", p)} onTransfer={(s) => upload(s)} onEdit={(p) => opening.editFile("local", p)} onPaneDrop={paneDrop}
            onPathChange={(p) => { setPaths((x) => ({ ...x, local: p })); sync.arrived("local", p); }}
            onListing={(l) => compare.setListing("local", l)} onSelectionCount={(n) => setCounts((c) => ({ ...c, local: n }))}
            onFocused={() => setFocused("local")} navigationGuard={(p) => sync.guard("local", p)} pathBarExtra={<SyncLink sync={sync} />} notify={notify} />
        </div>
        <div className="sftp-splitter" role="separator" aria-orientation="vertical" onPointerDown={dragSplit}
          onDoubleClick={() => { setRatio(0.5); void store.saveUi("sftpDualSplit", 0.5); }} />
        <div className="sftp-side" style={{ flexBasis: `${(1 - shown) * 100}%` }}>
          {remote ? (
            <FilePane key={remote.scope + sftpId} handle={remotePane} ops={remote} group={group} initialPath={lastRemote} showPerms
              transferLabel={t("sftp.sftpView.download")} marks={marks?.right} fileMark={fileMarkApi("remote")} askClash={askClash} backupPattern={backupPattern}
              onOpenFile={(p) => opening.openFile("remote", p)} onTransfer={(s) => download(s)} onDownloadTo={(s) => void downloadTo(s)} onEdit={(p) => opening.editFile("remote", p)}
              onPaneDrop={paneDrop} onDesktopDrop={(s, dir) => upload(s, dir)}
              onEditVim={ui.showVimEdit === true ? (p) => void store.openVim(tab.serverId, p) : undefined}
              onPathChange={(p) => {
                setPaths((x) => ({ ...x, remote: p }));
                setLastRemote(p);
                addRecentLocation({ serverId: tab.serverId, path: p, at: Date.now() });
                sync.arrived("remote", p);
              }}
              onListing={(l) => compare.setListing("remote", l)} onSelectionCount={(n) => setCounts((c) => ({ ...c, remote: n }))}
              onFocused={() => setFocused("remote")} navigationGuard={(p) => sync.guard("remote", p)} pathBarExtra={<SyncLink sync={sync} />} notify={notify} />
          ) : conn.state === "connecting" ? (
            <div className="sftp-connecting" role="status" tabIndex={0}>
              <span>{conn.progress?.phase ? phaseText(t, conn.progress) : t("sftp.connect.connecting")}</span>
              <span>{t("sftp.connect.elapsed", { seconds: elapsed })}</span>
              <button type="button" onClick={() => conn.cancel(t("sftp.connect.cancelled"))}>{t("common.action.cancel")}</button>
            </div>
          ) : (
            <div className="sftp-offline" role="alert">
              <strong>{t("sftp.sftpView.notConnected")}</strong>
              {conn.failure && <span>{conn.failure}</span>}
              <button type="button" onClick={conn.connect}>{t("sftp.sftpView.retry")}</button>
            </div>
          )}
        </div>
      </div>
      {conn.id && (
        <TransferDrawer api={api} jobs={jobsOfConnection(jobs, conn.id)} serverName={serverName} sftpId={conn.id} defaultPolicy={defaultPolicy}
          onGoRemote={(p) => void remotePane.current?.goTo(p)} />
      )}
      <Notices list={notices.list} onClose={notices.close} />
      <BasisMenu compare={compare} />
      {questions.dialogs}
      {opening.dialog}
    </div>
  );
}

function joinIn(dir: string, name: string): string {
  const sep = dir.includes("\\") && !dir.includes("/") ? "\\" : "/";
  return dir.endsWith(sep) ? `${dir}${name}` : `${dir}${sep}${name}`;
}

/** Draws the view again every second while `on`, so that a count of seconds moves. */
function useSecondTicks(on: boolean): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, [on]);
}
