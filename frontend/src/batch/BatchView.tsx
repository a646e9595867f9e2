import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { actionHandler, registerTabHooks, type TabViewProps } from "../frame/registrations";
import type { FrameStore } from "../frame/store";
import type { Facade } from "../ipc/facade";
import { displayError, hasDetail } from "../ipc/request";
import { translate, useI18n } from "../i18n";
import { TargetPicker, readSets, type TargetSet } from "./TargetPicker";
import { PreviewList } from "./PreviewList";
import { Results } from "./Results";
import { DiffDialog, GroupCards, NormBar, groupText } from "./Compare";
import { CommandForm } from "./CommandForm";
import { HistoryDialog, RunCompareDialog } from "./History";
import { ConfirmDialog } from "./ConfirmDialog";
import { baselineOf, compilePatterns, exportLabels, groupLetter, groupRows, normalisedRow } from "./groups";
import {
  appendIds, buildRequest, handedIds, isFinal, mergeRows, NO_WAVES, pick, progressOf, progressTone, readJob, readLimits,
  readUpdate, requestToDraft, rerunIds, restoreDraft, shownWave, skipsTarget, waitingRow,
  type Draft, type JobView, type Row, type RunExtras, type Update, type Waves,
} from "./model";
import { confirmationOf, previewBlocks, readPreview, type Confirmation, type Preview } from "./preview";
import { viaText } from "./tree";
import { Dropdown } from "../ui/Dropdown";
import { serverEndpoint } from "../format";
import "./batch.css";

export function BatchView(props: TabViewProps) {
  const store = useFrameStore();
  if (!store.api) return <div className="bv-view" />;
  return <BatchTab {...props} api={store.api} store={store} />;
}

type Busy = "none" | "previewing" | "starting";

interface Job {
  readonly rows: Row[];
  readonly done: boolean;
  readonly request: Readonly<Record<string, unknown>> | null;
  readonly summary: boolean;
  readonly waves: Waves;
  readonly startedAt: string;
}

const EMPTY_JOB: Job = { rows: [], done: false, request: null, summary: false, waves: NO_WAVES, startedAt: "" };

/** Draft fields whose change drops a shown preview: they alter what would run. */
const DROPS_PREVIEW: readonly (keyof Draft)[] = ["serverIds", "command", "script", "vars", "cwd", "rolling"];

function BatchTab({ tab, api, store }: TabViewProps & { api: Facade; store: FrameStore }) {
  const { t } = useI18n();
  const frame = useFrameState();
  const limits = useMemo(() => readLimits(frame.policy), [frame.policy]);
  const servers = frame.tree.servers;

  const [draft, setDraftState] = useState<Draft>(() => {
    const d = restoreDraft(tab.batch?.draft);
    return { ...d, serverIds: appendIds(d.serverIds, handedIds(tab.batch?.draft)) };
  });
  const [jobId, setJobId] = useState<string | null>(() => (typeof tab.batch?.jobId === "string" ? tab.batch.jobId : null));
  const [job, setJob] = useState<Job>(EMPTY_JOB);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [busy, setBusy] = useState<Busy>("none");
  const [error, setError] = useState("");
  // The vault refused because it has no master password yet: the error offers to set one.
  const [masterMissing, setMasterMissing] = useState(false);
  const [sets, setSets] = useState<TargetSet[]>([]);
  const [confirm, setConfirm] = useState<{ c: Confirmation; draft: Draft } | null>(null);
  const [statusFilter, setStatusFilter] = useState("all");
  const [groupFilter, setGroupFilter] = useState<string | null>(null);
  const [baseChoice, setBaseChoice] = useState<string | null>(null);
  const [rowPicks, setRowPicks] = useState<string[]>([]);
  const [groupPicks, setGroupPicks] = useState<string[]>([]);
  const [withSkipped, setWithSkipped] = useState(false);
  const [checking, setChecking] = useState<string | null>(null);
  const [history, setHistory] = useState(false);
  const [runCompare, setRunCompare] = useState<{ before: JobView; after: JobView } | null>(null);
  const [diffOpen, setDiffOpen] = useState<{ a: string; b: string } | null>(null);
  const commandField = useRef<HTMLInputElement & HTMLTextAreaElement>(null);

  const jobRef = useRef(jobId);
  jobRef.current = jobId;
  const buffer = useRef<Update[] | null>(null);
  const running = jobId !== null && !job.done;
  const runningRef = useRef(running);
  runningRef.current = running;

  const setDraft = useCallback((patch: Partial<Draft>) => {
    if (DROPS_PREVIEW.some((k) => k in patch)) setPreview(null);
    setDraftState((d) => ({ ...d, ...patch }));
  }, []);

  // The tab keeps the job id and the draft; ids handed over by the frame are taken once.
  useEffect(() => {
    store.updateTab(tab.id, { batch: { jobId, draft } });
  }, [jobId, draft]);
  useEffect(() => {
    const added = handedIds(tab.batch?.draft);
    if (added.length === 0) return;
    setPreview(null);
    setDraftState((d) => ({ ...d, serverIds: appendIds(d.serverIds, added) }));
  }, [tab.batch]);

  useEffect(() => registerTabHooks(tab.id, {
    runningJob: () => runningRef.current,
    askStop: () => {
      void store.confirm(translate("shell.app.batchCloseTitle"), [
        { id: "cancel", label: translate("common.action.cancel") },
        { id: "close", label: translate("shell.app.cancelAndClose"), style: "danger" },
      ], translate("shell.app.batchCloseMessage")).then((answer) => {
        if (answer !== "close") return;
        if (jobRef.current) api.batch.cancel(jobRef.current, null);
        store.removeTabs([tab.id]);
      });
    },
  }), [tab.id]);

  /** A call made once more after the frame unlocked the vault. */
  const withUnlock = useCallback(async <T,>(call: () => Promise<T>): Promise<T> => {
    try {
      return await call();
    } catch (e) {
      if (!hasDetail(e, "vault_locked")) throw e;
      const unlocked = (await Promise.resolve(actionHandler("vault.requestUnlock")?.()).catch(() => false)) === true;
      if (!unlocked) throw e;
      return call();
    }
  }, []);

  const showError = (e: unknown) => {
    setError(displayError(e));
    setMasterMissing(false);
    if (!hasDetail(e, "vault_locked")) return;
    api.vault.status().then(
      (v) => setMasterMissing((v as { masterPasswordEnabled?: unknown } | null)?.masterPasswordEnabled !== true),
      () => undefined,
    );
  };

  const setUpMaster = async () => {
    const made = (await Promise.resolve(actionHandler("vault.requestMasterSetup")?.()).catch(() => false)) === true;
    if (!made) return;
    setError("");
    setMasterMissing(false);
  };

  const showJob = (j: JobView) => setJob({ rows: j.rows, done: j.done, request: j.request, summary: j.summary, waves: j.waves, startedAt: j.startedAt });
  const reconcile = useCallback((id: string) => {
    api.batch.get(id).then((value) => {
      const j = readJob(value);
      if (!j || jobRef.current !== id) return;
      setJob((old) => ({
        rows: mergeRows(old.rows, j.rows), done: old.done || j.done, request: j.request, summary: j.summary, waves: j.waves,
        startedAt: j.startedAt,
      }));
    }, (e: unknown) => setError(displayError(e)));
  }, [api]);

  const apply = useCallback((u: Update) => {
    setJob((old) => ({ ...old, rows: mergeRows(old.rows, u.rows), done: old.done || u.done, waves: u.waves ?? old.waves }));
    if (u.done) reconcile(u.jobId);
  }, [reconcile]);

  useEffect(() => api.batch.onUpdate((payload: unknown) => {
    const u = readUpdate(payload);
    if (!u) return;
    if (u.jobId === jobRef.current) apply(u);
    else buffer.current?.push(u);
  }), [api, apply]);

  // A restored or moved tab shows its job again; the saved sets load once.
  useEffect(() => {
    if (jobId) {
      const id = jobId;
      api.batch.get(id).then((value) => {
        const j = readJob(value);
        if (jobRef.current !== id) return;
        if (!j) setJobId(null);
        else showJob(j);
      }, (e: unknown) => setError(displayError(e)));
    }
    api.batch.sets().then((v) => setSets(readSets(v)), (e: unknown) => setError(displayError(e)));
  }, []);

  // The servers the last preview or run skipped for a reason of their own, as the back end leaves
  // them out of its waves; a rolling stop says nothing about the next run.
  const skipped = new Set((preview ? preview.targets.filter((x) => x.skip !== null) : job.rows.filter((r) => r.status === "skipped" && skipsTarget(r.skip))).map((x) => x.serverId));
  const runnable = draft.serverIds.filter((id) => !skipped.has(id)).length;
  const blank = draft.command.trim() === "";
  const overLimit = limits.maxTargets !== null && draft.serverIds.length > limits.maxTargets;
  const canPreview = limits.allowed && busy === "none" && draft.serverIds.length > 0 && !blank;
  const canRun = canPreview && !running && !overLimit && !(preview && previewBlocks(preview));

  const doPreview = async (d: Draft): Promise<Preview | null> => {
    setError("");
    setBusy("previewing");
    try {
      const p = readPreview(await withUnlock(() => api.batch.preview(buildRequest(d, limits))));
      setPreview(p);
      return p;
    } catch (e) {
      showError(e);
      return null;
    } finally {
      setBusy("none");
    }
  };

  const startRun = async (d: Draft, extras: RunExtras) => {
    setError("");
    setBusy("starting");
    buffer.current = [];
    try {
      const answer = await withUnlock(() => api.batch.run(buildRequest(d, limits, extras))) as { jobId?: unknown };
      const id = typeof answer?.jobId === "string" ? answer.jobId : null;
      if (!id) return;
      const byId = new Map(servers.map((s) => [s.id, s]));
      const rows = [...new Set(d.serverIds)].map((sid) => {
        const s = byId.get(sid);
        return waitingRow(sid, s ? s.name || s.host : sid, s?.host ?? "");
      });
      jobRef.current = id;
      setJobId(id);
      setJob({ ...EMPTY_JOB, rows });
      setPreview(null);
      setWithSkipped(false);
      setDraftState((x) => {
        const { parentJobId: _gone, ...rest } = x;
        return rest;
      });
      setStatusFilter("all");
      setGroupFilter(null);
      setBaseChoice(null);
      setRowPicks([]);
      setGroupPicks([]);
      for (const u of buffer.current ?? []) if (u.jobId === id) apply(u);
      reconcile(id);
    } catch (e) {
      showError(e);
    } finally {
      buffer.current = null;
      setBusy("none");
    }
  };

  // A host-key skip is cleared the way a terminal connection would: one login attempt asks the
  // window's host-key question, and the preview that follows shows whether the server now runs.
  const checkHostKey = async (serverId: string) => {
    const server = servers.find((s) => s.id === serverId);
    if (!server || checking !== null) return;
    setChecking(serverId);
    let failure: string | null = null;
    try {
      const report = (await withUnlock(() => api.ssh.test({ server }))) as { ok?: unknown; cancelled?: unknown; message?: unknown } | null;
      if (report?.ok !== true && report?.cancelled !== true && typeof report?.message === "string" && report.message !== "") failure = report.message;
    } catch (e) {
      failure = displayError(e);
    } finally {
      setChecking(null);
    }
    if (draft.serverIds.length > 0 && draft.command.trim() !== "") await doPreview(draft);
    if (failure !== null) setError(failure);
  };

  const run = async (d: Draft = draft) => {
    const p = await doPreview(d);
    if (!p || previewBlocks(p)) return;
    const c = confirmationOf(p);
    if (c) setConfirm({ c, draft: d });
    else await startRun(d, p.guard?.checkId ? { guardCheckId: p.guard.checkId } : {});
  };
  const tryRun = () => {
    if (canRun) void run();
  };

  // ---- results ----
  const grouping = useMemo(() => groupRows(job.rows, draft.norm), [job.rows, draft.norm]);
  const baseline = baselineOf(grouping.groups, baseChoice);
  const groupOfRow = useMemo(() => {
    const m = new Map<string, number>();
    grouping.groups.forEach((g, i) => g.serverIds.forEach((id) => m.set(id, i)));
    return m;
  }, [grouping]);
  const finished = job.done || (job.rows.length > 0 && job.rows.every((r) => isFinal(r.status)));
  const progress = progressOf(job.rows);
  const nameOf = (id: string) => job.rows.find((r) => r.serverId === id)?.name ?? id;
  const patterns = useMemo(() => compilePatterns(draft.norm.patterns), [draft.norm.patterns]);

  const exportAs = (format: string) => {
    if (!jobId) return;
    const labels = exportLabels(grouping.groups, baseline, (letter, base) => t(base ? "batch.model.groupLabelBase" : "batch.model.groupLabel", { letter }));
    api.batch.export(jobId, format, labels).then((path) => {
      if (typeof path === "string" && path !== "") store.toast({ tone: "success", text: t("batch.batchView.exportedTo", { path }) });
    }, (e: unknown) => setError(displayError(e)));
  };

  const openStored = async (id: string, missingKey: string): Promise<JobView | null> => {
    try {
      const j = readJob(await api.batch.get(id));
      if (!j) store.toast({ tone: "error", text: t(missingKey) });
      return j;
    } catch (e) {
      setError(displayError(e));
      return null;
    }
  };
  const historyOpen = async (id: string) => {
    const j = await openStored(id, "batch.batchView.jobNotFound");
    if (!j) return false;
    jobRef.current = j.jobId;
    setJobId(j.jobId);
    showJob(j);
    setPreview(null);
    setError("");
    setStatusFilter("all");
    setGroupFilter(null);
    setBaseChoice(null);
    setRowPicks([]);
    setGroupPicks([]);
    setWithSkipped(false);
    setHistory(false);
    return true;
  };
  const historyRerun = async (id: string) => {
    const j = await openStored(id, "batch.batchView.jobNotFound");
    if (!j) return false;
    const known = new Set(servers.map((s) => s.id));
    setDraftState((d) => ({ ...requestToDraft(j.request, d, (sid) => known.has(sid)), parentJobId: id }));
    setPreview(null);
    setHistory(false);
    store.toast({ tone: "info", text: t("batch.batchView.inputsFilled") });
    return true;
  };
  const historyCompare = async (a: string, b: string) => {
    const [before, after] = [await openStored(a, "batch.batchView.compareJobNotFound"), await openStored(b, "batch.batchView.compareJobNotFound")];
    if (!before || !after) return false;
    setRunCompare({ before, after });
    setHistory(false);
    return true;
  };

  const rerunFailed = () => {
    const ids = rerunIds(job.rows, withSkipped);
    const d = { ...requestToDraft(job.request, draft), serverIds: ids, ...(jobId ? { parentJobId: jobId } : {}) };
    setDraftState(d);
    setPreview(null);
    void run(d);
  };

  const rerunCount = rerunIds(job.rows, withSkipped).length;
  const hasFailures = rerunIds(job.rows, false).length > 0;
  const skippedRows = job.rows.some((r) => r.status === "skipped");
  const stopped = job.waves.stoppedAfterWave;
  const wave = shownWave(job.waves, finished);

  return (
    <div className="bv-view">
      <TargetPicker tree={frame.tree} selected={draft.serverIds} filter={draft.filter} sets={sets} maxTargets={limits.maxTargets}
        locked={running}
        onSelect={(ids) => setDraft({ serverIds: ids })}
        onFilter={(text, ids) => setDraft(ids ? { filter: text, serverIds: ids } : { filter: text })}
        onSaveSet={async (name) => {
          const existing = sets.find((s) => s.name === name);
          const filter = draft.filter.trim();
          try {
            setSets(readSets(await api.batch.saveSet({ id: existing?.id ?? "", name, serverIds: [...new Set(draft.serverIds)], ...(filter ? { filter } : {}) })));
          } catch (e) {
            setError(displayError(e));
          }
        }}
        onRemoveSet={(id) => api.batch.removeSet(id).then((v) => setSets(readSets(v)), (e: unknown) => setError(displayError(e)))} />
      <main className="bv-main" aria-label={t("batch.batchView.mainAria")}>
        {!limits.allowed && <div className="bv-banner tone-danger" role="alert">{limits.message ?? t("batch.batchView.policyBlocked")}</div>}
        <CommandForm draft={draft} runnable={runnable} limits={limits} field={commandField} onChange={setDraft} onRun={tryRun} onHistory={() => setHistory(true)} />
        <div className="bv-actions">
          <button type="button" className="button" disabled={!canPreview} aria-busy={busy === "previewing"} onClick={() => void doPreview(draft)}>
            {t("batch.batchView.preview")}
          </button>
          <button type="button" className="button button-primary" disabled={!canRun} aria-busy={busy === "starting"} onClick={tryRun}>
            {t("common.commandPalette.footRun")}
          </button>
          <button type="button" className="button" disabled={!running} onClick={() => jobId && api.batch.cancel(jobId, null)}>
            {t("batch.batchView.cancelAll")}
          </button>
          <span className="muted">
            {draft.serverIds.length === 0 ? t("batch.batchView.hintNoTargets") : overLimit ? t("batch.batchView.hintOverLimit") : blank ? t("batch.batchView.hintNoCommand") : ""}
          </span>
        </div>
        <section className="bv-output">
          {error && (
            <div className="bv-banner tone-danger" role="alert">
              <span className="bv-grow">{error}</span>
              {masterMissing && (
                <button type="button" className="button" onClick={() => void setUpMaster()}>{t("batch.batchView.setMasterPassword")}</button>
              )}
              <button type="button" className="button" aria-label={t("batch.batchView.dismissError")} onClick={() => setError("")}>✕</button>
            </div>
          )}
          {preview && (
            <PreviewList preview={preview} tree={frame.tree} limits={limits} checking={checking} onCheckHostKey={(id) => void checkHostKey(id)}
              onRemove={(ids) => {
                const gone = new Set(ids);
                const rest = draft.serverIds.filter((id) => !gone.has(id));
                setDraft({ serverIds: rest });
                if (rest.length > 0) void doPreview({ ...draft, serverIds: rest });
              }} />
          )}
          {job.rows.length > 0 && (
            <div className="bv-progress">
              <div className={`bv-bar tone-${progressTone(progress, finished)}`} role="progressbar"
                aria-label={t("batch.batchView.progressAria")} aria-valuemin={0} aria-valuemax={Math.max(1, progress.total)} aria-valuenow={progress.finished}>
                <span style={{ width: `${(100 * progress.finished) / Math.max(1, progress.total)}%` }} />
              </div>
              <span className="bv-progress-text">
                {[
                  t("batch.batchView.progressDone", { finished: progress.finished, total: progress.total }),
                  ...(wave !== null ? [t("batch.batchView.progressWave", { wave, waves: job.waves.waves ?? 0 })] : []),
                  ...(!finished ? [t("batch.batchView.progressRunning", { count: progress.running })] : []),
                  ...(finished ? [t("batch.batchView.progressOk", { count: progress.succeeded }), t("batch.batchView.progressFailed", { count: progress.failed })] : []),
                  ...(finished && progress.skipped > 0 ? [t("batch.batchView.progressSkipped", { count: progress.skipped })] : []),
                  ...(finished && progress.cancelled > 0 ? [t("batch.batchView.progressCancelled", { count: progress.cancelled })] : []),
                ].join(" · ")}
              </span>
            </div>
          )}
          {job.done && stopped !== null && (
            <div className="bv-banner tone-warning" role="status">
              <strong>{t("batch.batchView.rollingStoppedTitle")}</strong>
              <span>{t("batch.batchView.rollingStoppedBody", { wave: stopped, count: job.rows.filter((r) => r.skip === "rollingStopped").length })}</span>
            </div>
          )}
          {job.done && job.summary && <p className="bv-banner tone-info">{t("batch.batchView.summaryOnlyNote")}</p>}
          {job.rows.length > 0 && job.done && (
            <div className="bv-after">
              <button type="button" className="button" disabled={!limits.allowed || busy !== "none" || rerunCount === 0} onClick={rerunFailed}>
                {t("batch.batchView.retryFailed", { count: rerunCount })}
              </button>
              {skippedRows && (
                <label><input type="checkbox" checked={withSkipped} onChange={(e) => setWithSkipped(e.target.checked)} />{t("batch.batchView.retryIncludeSkipped")}</label>
              )}
              {!hasFailures && !withSkipped && <span className="muted">{t("batch.batchView.noFailedServers")}</span>}
              <span className="bv-grow" />
              <label className="bv-export" data-tip={limits.exportAllowed ? t("batch.batchView.exportTip") : t("batch.batchView.exportBlocked")}>
                <Dropdown aria-label={t("batch.batchView.exportResults")} value="" disabled={!limits.exportAllowed || !jobId}
                  onChange={(format) => format && exportAs(format)} options={[
                    { value: "", label: t("batch.batchView.export") },
                    { value: "csv", label: t("batch.batchView.exportCsv") },
                    { value: "xlsx", label: t("batch.batchView.exportXlsx") },
                    { value: "json", label: t("batch.batchView.exportJson") },
                    { value: "zip", label: t("batch.batchView.exportZip") },
                  ]} />
              </label>
            </div>
          )}
          {job.rows.length > 0 && finished && (
            <>
              <NormBar norm={draft.norm} invalid={grouping.invalid} onChange={(norm) => setDraftState((d) => ({ ...d, norm }))} />
              <GroupCards groups={grouping.groups} baseline={baseline} names={nameOf} filter={groupFilter} picks={groupPicks}
                onFilter={setGroupFilter} onBaseline={setBaseChoice}
                onNext={(g) => {
                  setDraftState((d) => {
                    const { parentJobId: _gone, ...rest } = d;
                    return { ...rest, serverIds: [...g.serverIds] };
                  });
                  setPreview(null);
                  commandField.current?.focus();
                }}
                onDiff={(g) => baseline && setDiffOpen({ a: baseline.key, b: g.key })}
                onPick={(key) => {
                  const next = pick(groupPicks, key);
                  setGroupPicks(next);
                  if (next.length === 2) setDiffOpen({ a: next[0]!, b: next[1]! });
                }} />
            </>
          )}
          {job.rows.length > 0 && (
            <Results rows={job.rows} running={running} statusFilter={statusFilter} onStatusFilter={setStatusFilter}
              groupFilter={groupFilter === null ? null : new Set(grouping.groups.find((g) => g.key === groupFilter)?.serverIds ?? [])}
              onClearGroupFilter={() => setGroupFilter(null)}
              groupOf={(id) => {
                const i = groupOfRow.get(id);
                return i === undefined ? null : { index: i, letter: groupLetter(i), baseline: grouping.groups[i] === baseline };
              }}
              via={(id) => {
                const s = servers.find((x) => x.id === id);
                return s ? viaText(servers, s) : null;
              }}
              place={(id) => {
                const s = servers.find((x) => x.id === id);
                return s ? serverEndpoint(s) : null;
              }}
              picks={rowPicks}
              onPick={(id) => {
                const next = pick(rowPicks, id);
                setRowPicks(next);
                if (next.length === 2) setDiffOpen(null);
              }}
              onCancel={(id) => jobId && api.batch.cancel(jobId, id)}
              onOpenTerminal={(id) => store.openServer(id)}
              onOpenSftp={(id) => store.openSftp(id)} checking={checking} onCheckHostKey={(id) => void checkHostKey(id)} />
          )}
          {job.rows.length === 0 && !preview && !error && (
            <div className="empty-state">
              <strong>{t("batch.batchView.emptyTitle")}</strong>
              <p>{t("batch.batchView.emptyHint")}</p>
            </div>
          )}
        </section>
      </main>
      {confirm && (
        <ConfirmDialog c={confirm.c} api={api}
          onCancel={() => setConfirm(null)}
          onConfirm={(count) => {
            const { c, draft: d } = confirm;
            setConfirm(null);
            void startRun(d, { ...(count !== undefined ? { confirmCount: count } : {}), ...(c.guard?.checkId ? { guardCheckId: c.guard.checkId } : {}) });
          }} />
      )}
      {history && (
        <HistoryDialog api={api} currentJobId={jobId} mode={limits.history} running={running}
          onOpen={historyOpen} onRerun={historyRerun} onCompare={historyCompare} onClose={() => setHistory(false)} />
      )}
      {runCompare && <RunCompareDialog before={runCompare.before} after={runCompare.after} norm={draft.norm} onClose={() => setRunCompare(null)} />}
      {(() => {
        const close = () => {
          setDiffOpen(null);
          setGroupPicks([]);
          setRowPicks([]);
        };
        const note = t("batch.batchView.diffNormNote");
        if (diffOpen) {
          const a = grouping.groups.findIndex((g) => g.key === diffOpen.a);
          const b = grouping.groups.findIndex((g) => g.key === diffOpen.b);
          if (a < 0 || b < 0) return null;
          const ga = grouping.groups[a]!;
          const gb = grouping.groups[b]!;
          const title = (g: typeof ga, i: number) => t("batch.batchView.groupName", { letter: groupLetter(i), count: g.serverIds.length });
          return <DiffDialog title={t("batch.batchView.diffDialogTitle")} left={groupText(ga, t)} right={groupText(gb, t)}
            leftTitle={title(ga, a)} rightTitle={title(gb, b)} note={note} onClose={close} />;
        }
        if (rowPicks.length === 2) {
          const [ra, rb] = rowPicks.map((id) => job.rows.find((r) => r.serverId === id));
          if (!ra || !rb) return null;
          return <DiffDialog title={t("batch.batchView.diffDialogTitle")} left={normalisedRow(ra, draft.norm, patterns)} right={normalisedRow(rb, draft.norm, patterns)}
            leftTitle={ra.name} rightTitle={rb.name} note={note} onClose={close} />;
        }
        return null;
      })()}
    </div>
  );
}

