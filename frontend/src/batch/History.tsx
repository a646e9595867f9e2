import { useEffect, useMemo, useState } from "react";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import { Icon } from "../ui/Icon";
import { fmtDateTime } from "../format";
import { DiffDialog } from "./Compare";
import { compareRuns, normalisedRow, compilePatterns, type RunComparison, type RunRow } from "./groups";
import { pick, STATUS_KEYS, type HistoryMode, type JobView, type Norm, type Row } from "./model";
import "./batch.css";

export interface HistoryEntry {
  readonly jobId: string;
  readonly startedAt: string;
  readonly done: boolean;
  readonly count: number;
  readonly command: string;
  readonly counts: Readonly<Record<string, number>>;
  readonly parentJobId?: string;
  readonly summary: boolean;
}

export function readEntries(value: unknown): HistoryEntry[] {
  return (Array.isArray(value) ? value : []).flatMap((e) => {
    const v = (typeof e === "object" && e !== null ? e : {}) as Record<string, unknown>;
    if (typeof v.jobId !== "string") return [];
    const counts: Record<string, number> = {};
    for (const [k, n] of Object.entries((typeof v.counts === "object" && v.counts) || {})) if (typeof n === "number") counts[k] = n;
    return [{
      jobId: v.jobId, startedAt: typeof v.startedAt === "string" ? v.startedAt : "", done: v.done === true,
      count: typeof v.count === "number" ? v.count : 0, command: typeof v.command === "string" ? v.command : "", counts,
      ...(typeof v.parentJobId === "string" ? { parentJobId: v.parentJobId } : {}), summary: v.summary === true,
    }];
  });
}

/** A start time in the interface language's format; a text that is not a date stays as it is. */
export const when = (text: string) => (Number.isFinite(Date.parse(text)) ? fmtDateTime(text, true) : text);

/** The earlier run by start time first, whatever the picking order. */
export function orderByStart<T extends { startedAt: string }>(a: T, b: T): [T, T] {
  const x = Date.parse(a.startedAt);
  const y = Date.parse(b.startedAt);
  const earlierFirst = Number.isFinite(x) && Number.isFinite(y) ? x <= y : a.startedAt <= b.startedAt;
  return earlierFirst ? [a, b] : [b, a];
}

export function HistoryDialog({ api, currentJobId, mode, running, onOpen, onRerun, onCompare, onClose }: {
  readonly api: Facade;
  readonly currentJobId: string | null;
  readonly mode: HistoryMode;
  readonly running: boolean;
  readonly onOpen: (id: string) => Promise<boolean>;
  readonly onRerun: (id: string) => Promise<boolean>;
  readonly onCompare: (a: string, b: string) => Promise<boolean>;
  readonly onClose: () => void;
}) {
  const { t } = useI18n();
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const [error, setError] = useState("");
  const [picks, setPicks] = useState<string[]>([]);
  const [askClear, setAskClear] = useState(false);

  const load = () => api.batch.list().then((v) => setEntries(readEntries(v)), (e: unknown) => setError(displayError(e)));
  useEffect(() => {
    void load();
  }, []);
  const remove = (id: string) => api.batch.removeHistory(id).then(() => load(), (e: unknown) => setError(displayError(e)));

  const byId = new Map((entries ?? []).map((e) => [e.jobId, e]));
  const compare = () => {
    const [a, b] = picks.map((id) => byId.get(id)!);
    if (!a || !b) return;
    const [earlier, later] = orderByStart(a, b);
    void onCompare(earlier.jobId, later.jobId);
  };

  return (
    <Dialog title={t("batch.batchHistory.title")} size="large" sizeKey="batch.history" minSize={{ w: 520, h: 360 }} onClose={onClose}
      buttons={[
        { id: "clear", label: t("batch.batchHistory.clearAll"), disabled: !entries || entries.length === 0 },
        { id: "compare", label: t("batch.batchHistory.compareSelected"), disabled: picks.length !== 2 || picks.some((id) => !byId.has(id)) },
        { id: "close", label: t("common.action.close"), style: "primary" },
      ]}
      onButton={(id) => (id === "clear" ? setAskClear(true) : id === "compare" ? compare() : onClose())}>
      {error && (
        <div className="bv-banner tone-danger" role="alert">
          <span>{error}</span>
          <button type="button" className="button" aria-label={t("batch.batchView.dismissError")} onClick={() => setError("")}>✕</button>
        </div>
      )}
      {mode === "off" && <p className="bv-banner tone-info">{t("batch.batchHistory.policyNoHistory")}</p>}
      {mode === "summary" && <p className="bv-banner tone-info">{t("batch.batchHistory.policySummaryOnly")}</p>}
      {askClear && (
        <div className="bv-banner tone-warning" role="alert">
          <span>{t("batch.batchHistory.clearAllConfirm")}</span>
          <button type="button" className="button" onClick={() => setAskClear(false)}>{t("common.action.cancel")}</button>
          <button type="button" className="button button-danger" onClick={() => {
            setAskClear(false);
            setPicks([]);
            void remove("all");
          }}>{t("common.action.clear")}</button>
        </div>
      )}
      {entries === null ? <p className="muted">{t("batch.batchHistory.loading")}</p> : entries.length === 0 ? (
        <div className="empty-state">
          <strong>{t("batch.batchHistory.emptyTitle")}</strong>
          <p>{t("batch.batchHistory.emptyHint")}</p>
        </div>
      ) : (
        <ul className="bh-list">
          {entries.map((e) => {
            const c = (k: string) => e.counts[k] ?? 0;
            const failed = c("failed") + c("timeout");
            const parent = e.parentJobId !== undefined ? byId.get(e.parentJobId) : undefined;
            return (
              <li key={e.jobId} className="bh-entry" data-job={e.jobId}>
                <div className="bh-line">
                  <strong>{when(e.startedAt)}</strong>
                  {e.parentJobId !== undefined && (
                    <span className="badge" data-tip={parent ? t("batch.batchHistory.rerunOfWhen", { when: when(parent.startedAt) }) : t("batch.batchHistory.rerunOfPrevious")}>
                      {t("batch.batchHistory.rerun")}
                    </span>
                  )}
                  {!e.done && <span className="badge tone-info">{t("batch.batchHistory.running")}</span>}
                  {e.summary && <span className="badge" data-tip={t("batch.batchHistory.summaryOnlyTip")}>{t("batch.batchHistory.summaryBadge")}</span>}
                  {e.jobId === currentJobId && <span className="badge tone-accent">{t("batch.batchHistory.openBadge")}</span>}
                </div>
                <code className="bh-command">{e.command || t("batch.batchHistory.noCommand")}</code>
                <div className="bh-line muted">
                  <span>{t("batch.batchHistory.serverCount", { count: e.count })}</span>
                  <span>{t("batch.batchHistory.countOk", { count: c("ok") })}</span>
                  <span className={failed > 0 ? "tone-danger" : ""}>{t("batch.batchHistory.countFailed", { count: failed })}</span>
                  {c("skipped") > 0 && <span>{t("batch.batchHistory.countSkipped", { count: c("skipped") })}</span>}
                  {c("cancelled") > 0 && <span>{t("batch.batchHistory.countCanceled", { count: c("cancelled") })}</span>}
                </div>
                <div className="bh-actions">
                  <button type="button" className="button" disabled={running} onClick={() => void onOpen(e.jobId)}>{t("common.action.open")}</button>
                  <button type="button" className="button" disabled={running} onClick={() => void onRerun(e.jobId)}>{t("batch.batchHistory.rerun")}</button>
                  <label>
                    <input type="checkbox" checked={picks.includes(e.jobId)} onChange={() => setPicks((p) => pick(p, e.jobId))} />
                    {t("batch.batchHistory.pickToCompare")}
                  </label>
                  <button type="button" className="button" data-tip={t("batch.batchHistory.clearEntryAria", { when: when(e.startedAt) })}
                    aria-label={t("batch.batchHistory.clearEntryAria", { when: when(e.startedAt) })}
                    onClick={() => {
                      setPicks((p) => p.filter((id) => id !== e.jobId));
                      void remove(e.jobId);
                    }}><Icon name="trash" size={14} /></button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </Dialog>
  );
}

function stateText(r: Row | null, t: (k: string) => string): string {
  if (!r) return "—";
  const tail = r.exitCode !== null ? ` · ${r.exitCode}` : r.signal !== null ? ` · ${r.signal}` : "";
  return `${t(STATUS_KEYS[r.status])}${tail}`;
}

const CMP_KEYS = {
  same: "common.batchCompare.same", changed: "common.batchCompare.changed",
  onlyBefore: "common.batchCompare.onlyBefore", onlyAfter: "common.batchCompare.onlyAfter",
} as const;

export function RunCompareDialog({ before, after, norm, onClose }: {
  readonly before: JobView; readonly after: JobView; readonly norm: Norm; readonly onClose: () => void;
}) {
  const { t } = useI18n();
  const [result, setResult] = useState<RunComparison | null>(null);
  const [onlyChanged, setOnlyChanged] = useState(true);
  const [open, setOpen] = useState<RunRow | null>(null);
  useEffect(() => {
    let live = true;
    void compareRuns(before, after, norm).then((r) => live && setResult(r));
    return () => {
      live = false;
    };
  }, [before, after, norm]);
  const patterns = useMemo(() => compilePatterns(norm.patterns), [norm.patterns]);
  const shown = (result?.rows ?? []).filter((r) => !onlyChanged || r.kind !== "same");
  return (
    <Dialog title={t("batch.batchHistory.compareTitle")} size="large" sizeKey="batch.runCompare" minSize={{ w: 520, h: 360 }} onClose={onClose}
      buttons={[{ id: "close", label: t("common.action.close") }]} onButton={onClose}>
      <div className="br-heads">
        <div><strong>{t("common.action.previous")}</strong> {t("batch.batchHistory.runLabel", { when: when(before.startedAt) })}</div>
        <div><strong>{t("batch.batchHistory.later")}</strong> {t("batch.batchHistory.runLabel", { when: when(after.startedAt) })}</div>
      </div>
      {result && (
        <>
          <div className="br-counts">
            <span className="badge">{t("batch.batchHistory.cmpSame", { count: result.counts.same })}</span>
            <span className={`badge${result.counts.changed > 0 ? " tone-warning" : ""}`}>{t("batch.batchHistory.cmpChanged", { count: result.counts.changed })}</span>
            <span className="badge">{t("batch.batchHistory.cmpOnlyBefore", { count: result.counts.onlyBefore })}</span>
            <span className="badge">{t("batch.batchHistory.cmpOnlyAfter", { count: result.counts.onlyAfter })}</span>
            <label><input type="checkbox" checked={onlyChanged} onChange={(e) => setOnlyChanged(e.target.checked)} />{t("batch.batchHistory.onlyChanged")}</label>
          </div>
          {result.hashOnly && <p className="bv-banner tone-info">{t("batch.batchHistory.summaryCompareNote")}</p>}
          {shown.length === 0 ? (
            <div className="empty-state">
              <strong>{t("batch.batchHistory.noChanges")}</strong>
              <p>{t("batch.batchHistory.allSame")}</p>
            </div>
          ) : (
            <table className="br-table" aria-label={t("batch.batchHistory.perServer")}>
              <thead>
                <tr>
                  <th>{t("batch.batchHistory.colServer")}</th><th>{t("common.action.previous")}</th>
                  <th>{t("batch.batchHistory.later")}</th><th>{t("batch.batchHistory.colOutput")}</th>
                </tr>
              </thead>
              <tbody>
                {shown.map((r) => {
                  const openable = r.kind === "changed" && !result.hashOnly && r.before !== null && r.after !== null;
                  return (
                    <tr key={r.serverId} data-server={r.serverId} className={openable ? "br-openable" : ""} tabIndex={openable ? 0 : undefined}
                      data-tip={openable ? t("batch.batchHistory.openDiffHint") : undefined}
                      onClick={openable ? () => setOpen(r) : undefined}
                      onKeyDown={openable ? (e) => e.key === "Enter" && setOpen(r) : undefined}>
                      <td>{r.name}</td>
                      <td>{stateText(r.before, t)}</td>
                      <td className={r.stateChanged ? "br-changed" : ""}>{stateText(r.after, t)}</td>
                      <td><span className={`badge${r.kind === "changed" ? " tone-warning" : ""}`}>{t(CMP_KEYS[r.kind])}</span></td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
          {result.invalid.length > 0 && <p className="muted">{t("batch.batchHistory.invalidPatterns", { patterns: result.invalid.join(", ") })}</p>}
          <p className="muted">{t("batch.batchHistory.normNote")}</p>
        </>
      )}
      {open && open.before && open.after && (
        <DiffDialog title={t("batch.batchHistory.outputDiffTitle", { name: open.name })}
          left={normalisedRow(open.before, norm, patterns)} right={normalisedRow(open.after, norm, patterns)}
          leftTitle={t("batch.batchHistory.earlierWhen", { when: when(before.startedAt) })}
          rightTitle={t("batch.batchHistory.laterWhen", { when: when(after.startedAt) })}
          note={t("batch.batchHistory.normNote")} onClose={() => setOpen(null)} />
      )}
    </Dialog>
  );
}
