import { useEffect, useMemo, useRef, useState } from "react";
import { readBookmarks } from "../bookmarks/model";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import type { TabViewProps } from "../frame/registrations";
import type { FrameStore } from "../frame/store";
import { fmtNumber } from "../format";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { useI18n } from "../i18n";
import { isActive } from "../transfers/types";
import { useTransferJobs } from "../transfers/queueState";
import { openDiffTab } from "../diff/open";
import type { FileRef } from "../diff/model";
import {
  DEFAULT_FILTER, DEFAULT_OPTIONS, allShownSelected, bothLocal, categoryCounts, categoryOf, emptyTextKey,
  folderToOpen, fullPath, isSelectable, legendCategories, readResult, runOptions, sideRequest, syncStatus,
  type Category, type CompareItem, type CompareResult, type Direction, type OptionsForm, type SideConfig, type SideEnd, type SideName,
} from "./model";
import { IDLE_LINK, SideLink, type LinkState } from "./SideLink";
import { ResultTable } from "./ResultTable";
import { SyncDialog } from "./SyncDialog";
import { Dropdown } from "../ui/Dropdown";
import "./compare.css";

interface Prefill {
  readonly serverId?: string;
  readonly localPath?: string;
  readonly remotePath?: string;
}

const readPrefill = (value: unknown): Prefill => {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const text = (k: string) => (typeof v[k] === "string" && v[k] !== "" ? { [k]: v[k] as string } : {});
  return { ...text("serverId"), ...text("localPath"), ...text("remotePath") };
};

export function CompareView(props: TabViewProps) {
  const store = useFrameStore();
  if (!store.api) return <div className="fc-view" />;
  return <CompareTab {...props} api={store.api} store={store} />;
}

interface Run {
  readonly id: string | null;
  readonly cancelRequested: boolean;
  readonly running: boolean;
  readonly scanned: number;
  readonly hash: { readonly done: number; readonly total: number } | null;
}

const IDLE_RUN: Run = { id: null, cancelRequested: false, running: false, scanned: 0, hash: null };

const eventArgs = (args: unknown[]) => (Array.isArray(args[0]) ? (args[0] as unknown[]) : args);

function CompareTab({ tab, api, store }: TabViewProps & { api: Facade; store: FrameStore }) {
  const { t, lang } = useI18n();
  const frame = useFrameState();
  const servers = useMemo(
    () => [...frame.tree.servers].sort((a, b) => (a.name || a.host).localeCompare(b.name || b.host, lang)),
    [frame.tree.servers, lang],
  );
  const prefill = useMemo(() => readPrefill(tab.compare), []);
  const [sides, setSides] = useState<Record<SideName, SideConfig>>(() => ({
    left: { kind: "local", serverId: "", path: prefill.localPath ?? "" },
    right: {
      kind: prefill.serverId || servers.length > 0 ? "remote" : "local",
      serverId: prefill.serverId ?? servers[0]?.id ?? "",
      path: prefill.remotePath ?? "",
    },
  }));
  const [links, setLinks] = useState<Record<SideName, LinkState>>({ left: IDLE_LINK, right: IDLE_LINK });
  const [linkKeys, setLinkKeys] = useState({ left: 0, right: 0 });
  const [form, setForm] = useState<OptionsForm>(DEFAULT_OPTIONS);
  const [run, setRun] = useState<Run>(IDLE_RUN);
  const runRef = useRef<Run>(IDLE_RUN);
  runRef.current = run;
  const [error, setError] = useState("");
  const [result, setResult] = useState<CompareResult | null>(null);
  const [filter, setFilter] = useState<ReadonlySet<Category>>(DEFAULT_FILTER);
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [syncDirection, setSyncDirection] = useState<Direction | null>(null);
  const [batchIds, setBatchIds] = useState<readonly string[] | null>(null);
  const jobs = useTransferJobs();

  const setSide = (side: SideName, patch: Partial<SideConfig>) => setSides((s) => ({ ...s, [side]: { ...s[side], ...patch } }));

  // Empty local paths start at the local home folder.
  useEffect(() => {
    let current = true;
    api.local.home().then((home) => {
      if (!current || typeof home !== "string") return;
      setSides((s) => ({
        left: s.left.kind === "local" && s.left.path === "" ? { ...s.left, path: home } : s.left,
        right: s.right.kind === "local" && s.right.path === "" ? { ...s.right, path: home } : s.right,
      }));
    }, () => undefined);
    return () => {
      current = false;
    };
  }, []);

  // An empty remote path starts at the connection's home folder.
  const homeAsked = useRef<Record<SideName, string | null>>({ left: null, right: null });
  useEffect(() => {
    for (const side of ["left", "right"] as const) {
      const link = links[side];
      if (link.state !== "ready" || !link.id || homeAsked.current[side] === link.id) continue;
      homeAsked.current[side] = link.id;
      const id = link.id;
      api.sftp.home(id).then((home) => {
        if (typeof home !== "string") return;
        setSides((s) => (s[side].kind === "remote" && s[side].path === "" ? { ...s, [side]: { ...s[side], path: home } } : s));
      }, () => undefined);
    }
  }, [links]);

  // The frame learns the tab's state and its connections.
  const linkIds = [links.left.id, links.right.id].filter((id): id is string => id !== null);
  const tabState = links.left.state === "error" || links.right.state === "error" ? "error"
    : links.left.state === "connecting" || links.right.state === "connecting" ? "connecting" : "connected";
  useEffect(() => {
    store.updateTab(tab.id, { state: tabState, sftpIds: linkIds });
  }, [tabState, linkIds.join("\n")]);

  // Progress of the current run only.
  useEffect(() => {
    const offScan = api.compare.onProgress(((...args: unknown[]) => {
      const [id, scanned] = eventArgs(args);
      if (id === runRef.current.id && typeof scanned === "number") setRun((r) => (r.id === id ? { ...r, scanned } : r));
    }) as never);
    const offHash = api.compare.onHashProgress(((...args: unknown[]) => {
      const [id, done, total] = eventArgs(args);
      if (id === runRef.current.id && typeof done === "number" && typeof total === "number") {
        setRun((r) => (r.id === id ? { ...r, hash: { done, total } } : r));
      }
    }) as never);
    return () => {
      offScan();
      offHash();
      const id = runRef.current.id;
      if (id) api.compare.cancel(id);
    };
  }, []);

  const linkOf = (side: SideName) => ({ id: links[side].id, ready: links[side].state === "ready" });

  const start = () => {
    const left = sideRequest(sides.left, linkOf("left"));
    if (!left.ok) {
      setError(t("sftp.compareView.leftSideError", { message: t(left.errorKey) }));
      return;
    }
    const right = sideRequest(sides.right, linkOf("right"));
    if (!right.ok) {
      setError(t("sftp.compareView.rightSideError", { message: t(right.errorKey) }));
      return;
    }
    const id = crypto.randomUUID();
    const next: Run = { id, cancelRequested: false, running: true, scanned: 0, hash: null };
    runRef.current = next;
    setRun(next);
    setError("");
    setResult(null);
    setSelection(new Set());
    setBatchIds(null);
    const end = (s: typeof left.side): SideEnd => ({ kind: s.kind, root: s.path, ...(s.kind === "remote" ? { sftpId: s.sftpId } : {}) });
    const options = runOptions(form, frame.settings?.compareHashMaxBytes);
    api.compare.run(id, left.side, right.side, options).then(
      (answer) => {
        if (runRef.current.id !== id) return;
        setResult(readResult(answer, end(left.side), end(right.side)));
        setRun((r) => ({ ...r, running: false, hash: null }));
      },
      (e: unknown) => {
        if (runRef.current.id !== id) return;
        setError(runRef.current.cancelRequested ? t("sftp.compareView.canceled") : displayError(e));
        setRun((r) => ({ ...r, running: false, hash: null }));
      },
    );
  };

  const cancel = () => {
    if (!run.id) return;
    runRef.current = { ...runRef.current, cancelRequested: true };
    setRun((r) => ({ ...r, cancelRequested: true }));
    api.compare.cancel(run.id);
  };

  const swap = () => {
    setSides((s) => ({ left: s.right, right: s.left }));
    setLinkKeys((k) => ({ left: k.left + 1, right: k.right + 1 }));
    setResult(null);
  };

  const counts = useMemo(() => categoryCounts(result?.items ?? []), [result]);
  const shown = useMemo(() => (result?.items ?? []).filter((i) => filter.has(categoryOf(i))), [result, filter]);
  const local = bothLocal(sides.left, sides.right);
  const canCopy = result !== null && !run.running && selection.size > 0 && !local;
  const sideIds = new Set(linkIds);
  const transferring = jobs.some((j) => isActive(j) && (sideIds.has(j.sftpId) || (j.sourceSftpId !== undefined && sideIds.has(j.sourceSftpId))));

  const serverName = (end: SideEnd, side: SideName) => {
    const server = store.server(sides[side].serverId);
    return end.kind === "remote" ? server?.name || server?.host || t("sftp.compareView.serverFallback") : "";
  };
  const fileRef = (end: SideEnd, side: SideName, relPath: string): FileRef => {
    const path = fullPath(end, relPath);
    return end.kind === "local"
      ? { spec: { kind: "local", path }, label: path }
      : { spec: { kind: "remote", sftpId: end.sftpId ?? "", path }, label: `${serverName(end, side)}:${path}` };
  };
  const openDiff = (item: CompareItem) => {
    if (!result || item.left?.kind !== "file" || item.right?.kind !== "file") return;
    openDiffTab(store, fileRef(result.leftEnd, "left", item.relPath), fileRef(result.rightEnd, "right", item.relPath), t);
  };
  const openFolder = (item: CompareItem, side: SideName) => {
    if (!result) return;
    const end = side === "left" ? result.leftEnd : result.rightEnd;
    const path = folderToOpen(end, item, side);
    const other: SideName = side === "left" ? "right" : "left";
    const serverId = end.kind === "remote" ? sides[side].serverId : sides[other].kind === "remote" ? sides[other].serverId : "";
    if (serverId) store.openSftp(serverId, end.kind === "remote" ? { remote: path } : { local: path });
    else api.local.open(path).catch((e: unknown) => setError(displayError(e)));
  };
  const copyPaths = (item: CompareItem) => {
    if (!result) return;
    const paths = [item.left && fullPath(result.leftEnd, item.relPath), item.right && fullPath(result.rightEnd, item.relPath)].filter(Boolean);
    api.term.clipboardWrite(paths.join("\n")).catch(() => setError(t("sftp.compareView.copyFailed")));
  };

  const startCopy = async (requests: readonly Record<string, unknown>[]) => {
    setSyncDirection(null);
    const queued: string[] = [];
    try {
      for (const request of requests) queued.push(String(await api.transfers.enqueue(request)));
    } catch (e) {
      setError(displayError(e));
    }
    if (queued.length > 0) setBatchIds(queued);
  };

  const status = batchIds ? syncStatus(jobs, batchIds) : null;
  const truncatedMax = result?.options?.maxEntries ?? 50000;

  return (
    <div className="fc-view">
      <div className="fc-sides">
        {(["left", "right"] as const).map((side, i) => (
          <SidePanel
            key={side}
            side={side}
            config={sides[side]}
            servers={servers}
            bookmarks={readBookmarks(frame.bookmarks)}
            onChange={(patch) => setSide(side, patch)}
            link={sides[side].kind === "remote" && sides[side].serverId !== "" ? (
              <SideLink
                key={`${sides[side].serverId}#${linkKeys[side]}`}
                api={api}
                serverId={sides[side].serverId}
                onChange={(l) => setLinks((all) => ({ ...all, [side]: l }))}
                onReconnect={() => setLinkKeys((k) => ({ ...k, [side]: k[side] + 1 }))}
              />
            ) : sides[side].kind === "remote" ? <div className="fc-link">{t("sftp.compareView.selectServer")}</div> : null}
            after={i === 0 ? (
              <button type="button" className="fc-swap" disabled={run.running} onClick={swap}>{t("sftp.compareView.swapSides")}</button>
            ) : null}
          />
        ))}
      </div>

      <fieldset className="fc-options">
        <legend>{t("sftp.compareView.optionsLabel")}</legend>
        <label className="check">
          <input type="checkbox" checked={form.recursive} onChange={(e) => setForm({ ...form, recursive: e.target.checked })} />
          {t("sftp.compareView.includeSubfolders")}
        </label>
        <label className="check">
          <input type="checkbox" checked={form.compareMtime} onChange={(e) => setForm({ ...form, compareMtime: e.target.checked })} />
          {t("sftp.compareView.compareModified")}
        </label>
        <label className="check">
          <input type="checkbox" checked={form.verifyContent} onChange={(e) => setForm({ ...form, verifyContent: e.target.checked })} />
          {t("sftp.compareView.verifyContent")}
        </label>
        <label className="field">
          {t("sftp.compareView.toleranceLabel")}
          <input type="number" min={0} disabled={!form.compareMtime} value={form.mtimeToleranceSec}
            onChange={(e) => setForm({ ...form, mtimeToleranceSec: e.target.value })} />
        </label>
        <label className="field fc-exclude">
          {t("sftp.compareView.excludeLabel")}
          <input type="text" value={form.ignoreText} placeholder={t("sftp.compareView.excludePlaceholder")}
            onChange={(e) => setForm({ ...form, ignoreText: e.target.value })} />
        </label>
        <label className="field">
          {t("sftp.compareView.maxEntriesLabel")}
          <input type="number" min={1} value={form.maxEntries} onChange={(e) => setForm({ ...form, maxEntries: e.target.value })} />
        </label>
        {run.running
          ? <button type="button" onClick={cancel}>{t("common.action.cancel")}</button>
          : <button type="button" className="button-primary" onClick={start}>{t("sftp.compareView.startCompare")}</button>}
      </fieldset>

      {run.running && (
        <div className="fc-progress" role="status">
          <span className="fc-spinner" aria-hidden="true" />
          {run.hash
            ? t("sftp.compareView.progressHash", { done: fmtNumber(run.hash.done), total: fmtNumber(run.hash.total) })
            : t("sftp.compareView.progressScan", { scanned: run.scanned })}
          <button type="button" className="fc-small" onClick={cancel}>{t("common.action.cancel")}</button>
        </div>
      )}

      {error !== "" && <div className="fc-notice tone-error" role="alert">{error}</div>}
      {result?.truncated && <div className="fc-notice tone-warn">{t("sftp.compareView.truncated", { max: fmtNumber(truncatedMax) })}</div>}
      {result && result.errors.length > 0 && (
        <div className="fc-notice tone-warn">
          <strong>{t("sftp.compareView.unreadableFolders", { count: result.errors.length })}</strong>
          <ul>
            {result.errors.slice(0, 50).map((e, i) => (
              <li key={i}>
                {t(e.side === "left" ? "sftp.compareView.sideLeft" : "sftp.compareView.sideRight")} · {e.relPath || t("sftp.compareView.rootFolder")} — {e.message}
              </li>
            ))}
          </ul>
        </div>
      )}

      {result && (
        <>
          <div className="fc-summary">
            <label className="check">
              <input type="checkbox" checked={!filter.has("same")} onChange={() => setFilter((f) => toggled(f, "same"))} />
              {t("sftp.compareView.onlyDifferences")}
            </label>
            <label className="check">
              <input type="checkbox" checked={allShownSelected(shown, selection)}
                onChange={(e) => setSelection(e.target.checked ? new Set(shown.filter(isSelectable).map((i) => i.relPath)) : new Set())} />
              {t("sftp.compareView.selectAllDiff")}
            </label>
            <div className="fc-legend">
              {legendCategories(counts).map((c) => (
                <button key={c.id} type="button" className={`fc-chip tone-${c.tone}`} aria-pressed={filter.has(c.id)} data-icon={c.icon}
                  onClick={() => setFilter((f) => toggled(f, c.id))}>
                  {t(c.labelKey)} <span className="fc-chip-count">{fmtNumber(counts.get(c.id) ?? 0)}</span>
                </button>
              ))}
            </div>
            <span className="fc-count">
              {t("sftp.compareView.countLine", {
                shown: fmtNumber(shown.length), total: fmtNumber(result.items.length), selected: fmtNumber(selection.size),
                time: (result.durationMs / 1000).toFixed(1),
              })}
            </span>
          </div>
          <ResultTable
            items={shown}
            emptyText={t(emptyTextKey(result.items, filter, counts))}
            selection={selection}
            onSelect={(relPath, on) => setSelection((s) => {
              const next = new Set(s);
              if (on) next.add(relPath);
              else next.delete(relPath);
              return next;
            })}
            onActivate={openDiff}
            menuFor={(item) => [
              { label: t("sftp.compareView.menuDiffContent"), disabled: item.left?.kind !== "file" || item.right?.kind !== "file", run: () => openDiff(item) },
              {
                label: t("sftp.compareView.menuCopyRight"), separatorBefore: true, disabled: !isSelectable(item) || !item.left || local,
                run: () => {
                  setSelection(new Set([item.relPath]));
                  setSyncDirection("toRight");
                },
              },
              {
                label: t("sftp.compareView.menuCopyLeft"), disabled: !isSelectable(item) || !item.right || local,
                run: () => {
                  setSelection(new Set([item.relPath]));
                  setSyncDirection("toLeft");
                },
              },
              { label: t("sftp.compareView.menuCopyPath"), separatorBefore: true, run: () => copyPaths(item) },
              { label: t("sftp.compareView.menuOpenLeft"), disabled: !item.left, run: () => openFolder(item, "left") },
              { label: t("sftp.compareView.menuOpenRight"), disabled: !item.right, run: () => openFolder(item, "right") },
            ]}
          />
          <div className="fc-copybar">
            <button type="button" disabled={!canCopy} onClick={() => setSyncDirection("toRight")}>{t("sftp.compareView.copySelectedRight")}</button>
            <button type="button" disabled={!canCopy} onClick={() => setSyncDirection("toLeft")}>{t("sftp.compareView.copySelectedLeft")}</button>
            <span className="muted">{t(local ? "sftp.compareView.syncHintBothLocal" : "sftp.compareView.syncHint")}</span>
            {transferring && <span className="fc-warning">{t("sftp.compareView.closeWarning")}</span>}
          </div>
        </>
      )}

      {status && (
        <div className="fc-notice tone-info" role="status">
          {status.kind === "preparing" && t("sftp.compareView.preparing")}
          {status.kind === "running" && t("sftp.compareView.batchRunning", { done: status.done, total: status.total })}
          {status.kind === "finished" && (
            <>
              {[
                t("sftp.compareView.batchFinished", { count: status.done }),
                ...(status.failed > 0 ? [t("sftp.compareView.batchFailed", { count: status.failed })] : []),
                ...(status.skipped > 0 ? [t("sftp.compareView.batchSkipped", { count: status.skipped })] : []),
                ...(status.canceled > 0 ? [t("sftp.compareView.batchCanceled", { count: status.canceled })] : []),
              ].join(" · ")}
              <button type="button" className="fc-small" onClick={start}>{t("sftp.compareView.compareAgain")}</button>
            </>
          )}
        </div>
      )}

      {syncDirection && result && (
        <SyncDialog
          result={result}
          selection={selection}
          direction={syncDirection}
          onClose={() => setSyncDirection(null)}
          onStart={(requests) => void startCopy(requests)}
        />
      )}
    </div>
  );
}

function toggled<T>(set: ReadonlySet<T>, value: T): ReadonlySet<T> {
  const next = new Set(set);
  if (next.has(value)) next.delete(value);
  else next.add(value);
  return next;
}

function SidePanel({ side, config, servers, bookmarks, onChange, link, after }: {
  readonly side: SideName;
  readonly config: SideConfig;
  readonly servers: readonly { readonly id: string; readonly name: string; readonly host: string }[];
  readonly bookmarks: readonly { readonly id: string; readonly serverId: string | null; readonly name: string; readonly localPath?: string; readonly remotePath?: string }[];
  readonly onChange: (patch: Partial<SideConfig>) => void;
  readonly link: React.ReactNode;
  readonly after: React.ReactNode;
}) {
  const { t } = useI18n();
  const title = t(side === "left" ? "sftp.compareView.sideLeft" : "sftp.compareView.sideRight");
  const favourites = config.kind === "remote"
    ? bookmarks.filter((b) => b.serverId === config.serverId && b.remotePath).map((b) => [b.id, b.name, b.remotePath!] as const)
    : bookmarks.filter((b) => b.localPath).map((b) => [b.id, b.name, b.localPath!] as const);
  return (
    <>
      <section className="fc-side" role="group" aria-label={t("sftp.compareView.sideFolder", { title })}>
        <h3>{title}</h3>
        {link}
        <div className="fc-side-row">
          <Dropdown aria-label={title} value={config.kind} onChange={(kind) => onChange({ kind: kind as SideConfig["kind"], path: "" })} options={[
            { value: "local", label: t("sftp.compareView.kindLocal") },
            { value: "remote", label: t("sftp.compareView.kindRemote") },
          ]} />
          {config.kind === "remote" && (
            <Dropdown value={config.serverId} onChange={(serverId) => onChange({ serverId, path: "" })} options={[
              ...(config.serverId === "" ? [{ value: "", label: t("sftp.compareView.pickServer") }] : []),
              ...servers.map((s) => ({ value: s.id, label: s.name || s.host })),
            ]} />
          )}
        </div>
        <div className="fc-side-row">
          <input className="fc-path" type="text" spellCheck={false} value={config.path} onChange={(e) => onChange({ path: e.target.value })} />
          <Dropdown value="" onChange={(chosen) => {
            const picked = favourites.find(([id]) => id === chosen);
            if (picked) onChange({ path: picked[2] });
          }} options={[
            { value: "", label: t("sftp.compareView.pickBookmark") },
            ...favourites.map(([id, name, path]) => ({ value: id, label: `${name} — ${path}` })),
          ]} />
        </div>
      </section>
      {after}
    </>
  );
}

