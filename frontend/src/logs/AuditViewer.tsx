import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { DateField } from "../ui/DateField";
import { useI18n } from "../i18n";
import { fmtStamp } from "../format";
import { displayError } from "../ipc/request";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { section } from "../settings/edit";
import {
  activePreset, EMPTY_FILTER, exportQuery, hasFilters, MAX_LIMIT, nextLimit, PAGE_SIZE, presetRange, RANGE_PRESETS, rangeOf, toQuery, withDate,
  type AuditFilter, type LevelFilter, type RangePreset,
} from "./query";
import {
  eventCommand, readAnchorReport, readEventNames, readExportSummary, readFacets, readQueryResult, readVerify, transcriptRequestId,
  generalSummary, type AnchorReport, type AuditEvent, type Facets, type QueryResult, type VerifyResult,
} from "./results";
import { aiSummary, hasAction, ACTIONS, openTranscript, playRecording, recordingFor, type RecordingChoice } from "./actions";
import {
  groupAuditEvents, nextAuditSort, readAuditGrouping, readAuditSort, sortAuditEvents, type AuditSortKey,
} from "./auditLayout";
import { eventLabel } from "./eventLabels";
import { sortText } from "./recordingsModel";
import { LogKeyPanel } from "./LogKeyPanel";
import { MultiPicker, type PickerOption } from "./MultiPicker";
import { Dropdown } from "../ui/Dropdown";
import "./logs.css";

const PRESET_KEYS: Readonly<Record<RangePreset, string>> = {
  all: "logs.logViewer.rangeAll",
  today: "logs.auditViewModel.rangeToday",
  yesterday: "logs.auditViewModel.rangeYesterday",
  "7d": "logs.auditViewModel.range7d",
  "30d": "logs.auditViewModel.range30d",
};

const LEVEL_CHOICES: readonly { value: LevelFilter; key: string }[] = [
  { value: "", key: "logs.audit.levelAll" },
  { value: "info", key: "logs.audit.levelInfo" },
  { value: "warn", key: "logs.audit.levelWarn" },
  { value: "error", key: "logs.audit.levelError" },
];

const EXPORT_FORMATS = [
  { format: "json", key: "logs.audit.exportJson" },
  { format: "csv", key: "logs.audit.exportCsv" },
  { format: "jsonl", key: "logs.audit.exportJsonl" },
] as const;

const ANCHOR_KINDS = ["changed", "missing", "dayMissing", "unreadable"];

/** The outcome of the last tool the user ran, shown above the list until closed. */
type Notice =
  | { readonly kind: "verify"; readonly result: VerifyResult }
  | { readonly kind: "anchors"; readonly report: AnchorReport }
  | { readonly kind: "key" }
  | { readonly kind: "text"; readonly tone: "info" | "error"; readonly text: string };

export interface AuditViewerProps {
  /** A filter to start from; a new `seq` applies it again. */
  readonly initial?: { readonly filter: AuditFilter; readonly seq: number };
}

/** How long typing in a filter field pauses before the list follows it. */
const TYPING_PAUSE_MS = 300;

/** Identifies an event across reloads of the list, so the selection survives a refresh. */
const eventKey = (e: AuditEvent) => `${e.ts}|${String(e.raw.seq ?? "")}|${e.event}`;

/** The audit log: filters, the newest events, a detail pane, verification, export and the anchor check. */
/** A summary cut to the column with an ellipsis, whole in its tooltip. */
function summaryCell(text: string) {
  return <span className="logs-summary-text" data-tip={text}>{text}</span>;
}

export function AuditViewer({ initial }: AuditViewerProps) {
  const { t } = useI18n();
  const store = useFrameStore();
  const { tree, settings } = useFrameState();
  const ui = section(settings, "ui");
  const grouping = readAuditGrouping(ui.logGroupBy);
  const sort = readAuditSort(ui.logSort);
  const detailOpen = ui.logDetailOpen !== false;
  const api = store.api;

  const [filter, setFilter] = useState<AuditFilter>(initial?.filter ?? EMPTY_FILTER);
  const [typed, setTyped] = useState({ text: filter.text, connId: filter.connId });
  const [limit, setLimit] = useState(PAGE_SIZE);
  const [result, setResult] = useState<QueryResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [reload, setReload] = useState(0);
  const [selected, setSelected] = useState<string | null>(null);
  const [facets, setFacets] = useState<Facets | null>(null);
  const [eventNames, setEventNames] = useState<string[]>([]);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [busy, setBusy] = useState<string | null>(null);

  // A new initial filter (another area opened the viewer again) replaces the current one.
  const seenSeq = useRef(initial?.seq);
  useEffect(() => {
    if (!initial || initial.seq === seenSeq.current) return;
    seenSeq.current = initial.seq;
    setFilter(initial.filter);
    setTyped({ text: initial.filter.text, connId: initial.filter.connId });
    setLimit(PAGE_SIZE);
  }, [initial]);

  const query = useMemo(() => toQuery(filter, limit), [filter, limit]);
  const queryText = JSON.stringify(query);
  const generation = useRef(0);
  useEffect(() => {
    if (!api) return;
    const mine = ++generation.current;
    setLoading(true);
    setError(null);
    api.logs.query(JSON.parse(queryText)).then(
      (answer) => {
        if (mine !== generation.current) return;
        setResult(readQueryResult(answer));
        setLoading(false);
      },
      (err: unknown) => {
        if (mine !== generation.current) return;
        setResult({ events: [], more: false });
        setError(displayError(err));
        setLoading(false);
      },
    );
    return () => {
      generation.current++;
    };
  }, [api, queryText, reload]);

  // Facets and event names depend on the period only.
  const rangeText = JSON.stringify(rangeOf(filter));
  useEffect(() => {
    if (!api) return;
    let live = true;
    const range = JSON.parse(rangeText) as Record<string, unknown>;
    api.logs.facets(range).then((f) => live && setFacets(readFacets(f)), () => live && setFacets(null));
    api.logs.eventNames(range).then((n) => live && setEventNames(readEventNames(n)), () => live && setEventNames([]));
    return () => {
      live = false;
    };
  }, [api, rangeText, reload]);

  const change = useCallback((next: AuditFilter) => {
    setFilter(next);
    setLimit(PAGE_SIZE);
  }, []);
  const commitTyped = () => {
    if (typed.text !== filter.text || typed.connId !== filter.connId) change({ ...filter, ...typed });
  };
  // The typed filters act as the user types, once the typing pauses.
  useEffect(() => {
    if (typed.text === filter.text && typed.connId === filter.connId) return undefined;
    const timer = setTimeout(() => change({ ...filter, ...typed }), TYPING_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [typed, filter, change]);

  const serverName = useCallback((event: AuditEvent) => {
    if (!event.server) return t("logs.auditViewModel.noServer");
    const known = tree.servers.find((s) => s.id === event.server!.id);
    return known?.name || event.server.name || event.server.host || event.server.id.slice(0, 8);
  }, [tree, t]);

  const serverOptions: PickerOption[] = useMemo(() => {
    const fromFacets = facets?.servers ?? [];
    const ids = [...new Set([...fromFacets.map((s) => s.id), ...filter.serverIds])];
    return ids.map((id) => {
      const counted = fromFacets.find((s) => s.id === id);
      const known = tree.servers.find((s) => s.id === id);
      return {
        value: id,
        label: known?.name || counted?.name || id.slice(0, 8),
        hint: known?.host || counted?.host || "",
        ...(counted ? { count: counted.count } : {}),
      };
    }).sort((a, b) => a.label.localeCompare(b.label, "ko", { numeric: true }));
  }, [facets, filter.serverIds, tree]);

  const eventOptions: PickerOption[] = useMemo(() => {
    const names = [...new Set([...eventNames, ...filter.events])].sort();
    return names.map((name) => {
      const count = facets?.events.find((e) => e.name === name)?.count;
      const label = eventLabel(name);
      return { value: name, label, ...(label !== name ? { hint: name } : {}), ...(count !== undefined ? { count } : {}) };
    });
  }, [eventNames, facets, filter.events, t]);

  const events = useMemo(
    () => sortAuditEvents(result?.events ?? [], readAuditSort(ui.logSort), serverName, eventLabel),
    [result, ui.logSort, serverName],
  );
  const selectedEvent = events.find((e) => eventKey(e) === selected) ?? null;
  const preset = activePreset(filter);

  const copyCommand = useCallback(async (command: string) => {
    try {
      await store.api!.term.clipboardWrite(command);
      store.toast({ tone: "success", text: t("logs.audit.commandCopied") });
    } catch {
      store.toast({ tone: "error", text: t("logs.audit.copyFailed") });
    }
  }, [store, t]);
  // Ctrl+C with nothing selected on the page copies the selected entry's command;
  // a text selection is copied the ordinary way.
  const onListKey = (e: KeyboardEvent) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== "c") return;
    const chosen = window.getSelection();
    if (chosen && !chosen.isCollapsed) return;
    const command = selectedEvent ? eventCommand(selectedEvent) : null;
    if (!command || !api) return;
    e.preventDefault();
    void copyCommand(command);
  };

  const run = async (name: string, work: () => Promise<void>) => {
    if (!api || busy) return;
    setBusy(name);
    try {
      await work();
    } catch (err) {
      setNotice({ kind: "text", tone: "error", text: displayError(err) });
    } finally {
      setBusy(null);
    }
  };
  const verify = () => run("verify", async () => {
    setNotice({ kind: "verify", result: readVerify(await api!.logs.verify(rangeOf(filter))) });
  });
  const exportAs = (format: string) => run(`export-${format}`, async () => {
    const summary = readExportSummary(await api!.logs.export(exportQuery(filter), format));
    if (summary) setNotice({ kind: "text", tone: "info", text: t("logs.audit.exported", { count: summary.count, path: summary.path }) });
  });
  const checkAnchors = (auto: boolean) => run(auto ? "anchors-auto" : "anchors", async () => {
    const answer = await api!.logs.checkAnchors(auto ? { auto: true } : undefined);
    if (answer !== null && answer !== undefined) setNotice({ kind: "anchors", report: readAnchorReport(answer) });
  });

  const sortHeader = (key: AuditSortKey, text: string) => (
    <th aria-sort={sort.key === key ? (sort.dir === "asc" ? "ascending" : "descending") : undefined}>
      <button type="button" className="logs-sort" onClick={() => void store.saveUi("logSort", sortText(nextAuditSort(sort, key)))}>
        {text}{sort.key === key ? (sort.dir === "asc" ? " ▲" : " ▼") : ""}
      </button>
    </th>
  );
  const row = (e: AuditEvent, i: number) => {
    const key = eventKey(e);
    return (
      <tr key={`${key}|${i}`} className={`logs-row logs-level-${e.level}${key === selected ? " logs-row-selected" : ""}`}
        aria-selected={key === selected} onClick={() => setSelected(key)}>
        <td className="logs-time">{fmtStamp(e.ts, true)}</td>
        <td>{levelLabel(e.level)}</td>
        <td className="logs-event" data-tip={e.event}>{eventLabel(e.event, e.detail)}</td>
        {grouping !== "server" && <td className="logs-server">{serverName(e)}</td>}
        <td className="logs-summary">{summaryCell(aiSummary(e) ?? generalSummary(e))}</td>
      </tr>
    );
  };

  const levelLabel = (level: string) => (["debug", "info", "warn", "error"].includes(level) ? t(`logs.audit.levelName.${level}`) : level);

  return (
    <div className="logs-audit">
      <form className="logs-filters" aria-label={t("logs.audit.filters")}
        onSubmit={(e) => {
          e.preventDefault();
          commitTyped();
        }}>
        <input className="field logs-text" type="search" aria-label={t("logs.audit.text")} placeholder={t("logs.audit.textPlaceholder")}
          value={typed.text} onChange={(e) => setTyped({ ...typed, text: e.target.value })} onBlur={commitTyped} />
        <MultiPicker label={t("logs.audit.events")} options={eventOptions} chosen={filter.events}
          onChange={(events) => change({ ...filter, events })} />
        <Dropdown className="field" aria-label={t("logs.audit.level")} value={filter.level}
          onChange={(level) => change({ ...filter, level: level as LevelFilter })}
          options={LEVEL_CHOICES.map((c) => ({ value: c.value, label: t(c.key) }))} />
        <MultiPicker label={t("logs.audit.servers")} options={serverOptions} chosen={filter.serverIds}
          onChange={(serverIds) => change({ ...filter, serverIds })} />
        <input className="field logs-conn" aria-label={t("logs.audit.connId")} placeholder={t("logs.audit.connId")}
          value={typed.connId} onChange={(e) => setTyped({ ...typed, connId: e.target.value })} onBlur={commitTyped} />
        <span className="logs-range" role="group" aria-label={t("logs.audit.range")}>
          <DateField label={t("logs.audit.from")} value={filter.from} onChange={(v) => change(withDate(filter, "from", v))} />
          <DateField label={t("logs.audit.to")} value={filter.to} onChange={(v) => change(withDate(filter, "to", v))} />
          {RANGE_PRESETS.map((p) => (
            <button key={p} type="button" className="button logs-preset" aria-pressed={preset === p}
              onClick={() => change({ ...filter, ...presetRange(p) })}>{t(PRESET_KEYS[p])}</button>
          ))}
        </span>
        {hasFilters(filter) && (
          <button type="button" className="button" onClick={() => {
            change(EMPTY_FILTER);
            setTyped({ text: "", connId: "" });
          }}>{t("logs.logViewer.resetFilters")}</button>
        )}
      </form>

      <div className="logs-toolbar">
        <button type="button" className="button" onClick={() => setReload((n) => n + 1)}>{t("logs.logViewer.refresh")}</button>
        <button type="button" className="button" disabled={busy !== null} onClick={() => void verify()}>
          {busy === "verify" ? t("logs.audit.verifying") : t("logs.audit.verify")}
        </button>
        <span className="logs-export" role="group" aria-label={t("logs.audit.export")}>
          <span className="logs-muted">{t("logs.audit.export")}</span>
          {EXPORT_FORMATS.map((f) => (
            <button key={f.format} type="button" className="button" disabled={busy !== null} onClick={() => void exportAs(f.format)}>
              {t(f.key)}
            </button>
          ))}
        </span>
        <button type="button" className="button" disabled={busy !== null} onClick={() => void checkAnchors(false)}>{t("logs.audit.anchors")}</button>
        <button type="button" className="button" disabled={busy !== null} onClick={() => void checkAnchors(true)}>{t("logs.audit.anchorsAuto")}</button>
        <button type="button" className="button" onClick={() => setNotice({ kind: "key" })}>{t("logs.audit.logKey")}</button>
        <Dropdown className="field" aria-label={t("logs.logViewer.groupRecordings")} value={grouping}
          onChange={(v) => void store.saveUi("logGroupBy", v)} options={[
            { value: "server", label: t("logs.logViewer.groupByServer") },
            { value: "none", label: t("logs.logViewer.groupNone") },
          ]} />
        <button type="button" className="button" aria-pressed={detailOpen} onClick={() => void store.saveUi("logDetailOpen", !detailOpen)}>
          {t("logs.audit.detailToggle")}
        </button>
        <span className="logs-status" role="status">
          {result === null || loading ? t("logs.logViewer.loading")
            : result.more ? t("logs.audit.countMore", { count: events.length })
            : t("logs.audit.count", { count: events.length })}
        </span>
      </div>

      {notice && <NoticePanel notice={notice} onClose={() => setNotice(null)} />}
      {error && <p className="logs-error" role="alert">{error}</p>}

      {/* Focusable so a click on an entry brings its keys here. */}
      <div className="logs-body" tabIndex={-1} onKeyDown={onListKey}>
        <div className="logs-list">
          <table className="logs-table">
            <thead>
              <tr>
                {sortHeader("time", t("logs.audit.colTime"))}
                {sortHeader("level", t("logs.audit.colLevel"))}
                {sortHeader("event", t("logs.audit.colEvent"))}
                {grouping !== "server" && sortHeader("server", t("logs.audit.colServer"))}
                <th>{t("logs.audit.colSummary")}</th>
              </tr>
            </thead>
            {grouping === "server" ? groupAuditEvents(events, serverName).map((g) => (
              <tbody key={g.id} data-server={g.id}>
                <tr className="logs-group-header">
                  <th colSpan={4} scope="rowgroup">{t("logs.audit.groupHeader", { name: g.name, count: g.events.length })}</th>
                </tr>
                {g.events.map(row)}
              </tbody>
            )) : <tbody>{events.map(row)}</tbody>}
          </table>
          {result !== null && !loading && events.length === 0 && (
            <p className="logs-empty">{hasFilters(filter) ? t("logs.audit.emptyFiltered") : t("logs.audit.emptyNone")}</p>
          )}
          {result?.more && limit < MAX_LIMIT && (
            <button type="button" className="button logs-more" disabled={loading} onClick={() => setLimit(nextLimit(limit))}>
              {t("logs.audit.more")}
            </button>
          )}
        </div>
        {detailOpen && (
          <EventDetail event={selectedEvent} serverName={selectedEvent ? serverName(selectedEvent) : ""} levelLabel={levelLabel}
            onCopyCommand={(command) => void copyCommand(command)} />
        )}
      </div>
    </div>
  );
}

/** A gap's end as the table shows times; a record without times shows a dash. */
const gapTime = (ts: string) => (ts ? fmtStamp(ts) : "-");

function NoticePanel({ notice, onClose }: { notice: Notice; onClose: () => void }) {
  const { t } = useI18n();
  let tone: "ok" | "bad" | "info";
  let body;
  if (notice.kind === "verify") {
    const r = notice.result;
    tone = r.ok ? "ok" : "bad";
    body = (
      <>
        <p>{r.ok ? t("logs.audit.verifyOk", { lines: r.lines }) : t("logs.audit.verifyBroken", { broken: r.broken, lines: r.lines })}</p>
        {r.firstBroken && (
          <p>{t("logs.audit.verifyFirst", { file: r.firstBroken.file, line: r.firstBroken.line, message: r.firstBroken.message || r.firstBroken.reason })}</p>
        )}
        {r.unchained > 0 && <p className="logs-muted">{t("logs.audit.verifyUnchained", { count: r.unchained })}</p>}
        {r.lost > 0 && (
          <>
            <p>{t("logs.audit.verifyGaps", { count: r.lost })}</p>
            <ul className="logs-problems">
              {r.days.flatMap((d) => d.gaps.map((g) => (
                <li key={`gap-${d.file}-${g.line}`}>
                  {t("logs.audit.verifyGap", { file: d.file, line: g.line, count: g.count, from: gapTime(g.from), to: gapTime(g.to) })}
                </li>
              )))}
            </ul>
          </>
        )}
        {r.repaired > 0 && (
          <>
            <p>{t("logs.audit.verifyRepairs", { count: r.repaired })}</p>
            <ul className="logs-problems">
              {r.days.flatMap((d) => d.repairs.map((p) => (
                <li key={`repair-${d.file}-${p.line}`}>{t("logs.audit.verifyRepair", { file: d.file, line: p.line, bytes: p.bytes })}</li>
              )))}
            </ul>
          </>
        )}
      </>
    );
  } else if (notice.kind === "anchors") {
    const r = notice.report;
    tone = r.ok ? "ok" : "bad";
    body = (
      <>
        <p>{r.ok ? t("logs.audit.anchorOk", { checked: r.checked }) : t("logs.audit.anchorProblems", { count: r.problems.length, checked: r.checked })}</p>
        {r.problems.length > 0 && (
          <ul className="logs-problems">
            {r.problems.map((p, i) => (
              <li key={i}>
                <span className="badge">{ANCHOR_KINDS.includes(p.kind) ? t(`logs.audit.anchorKind.${p.kind}`) : p.kind}</span>{" "}
                {t("logs.audit.anchorLine", { file: p.file, line: p.line, day: p.day, seq: p.seq })} {p.message}
              </li>
            ))}
          </ul>
        )}
        {r.truncated && <p className="logs-muted">{t("logs.audit.anchorTruncated")}</p>}
      </>
    );
  } else if (notice.kind === "key") {
    tone = "info";
    body = <LogKeyPanel />;
  } else {
    tone = notice.tone === "error" ? "bad" : "info";
    body = <p>{notice.text}</p>;
  }
  return (
    <div className={`logs-notice logs-notice-${tone}`} role="status">
      <div className="logs-notice-body">{body}</div>
      <button type="button" className="button" onClick={onClose}>{t("logs.audit.closeResult")}</button>
    </div>
  );
}

interface EventDetailProps {
  readonly event: AuditEvent | null;
  readonly serverName: string;
  readonly levelLabel: (level: string) => string;
  readonly onCopyCommand: (command: string) => void;
}

function EventDetail({ event, serverName, levelLabel, onCopyCommand }: EventDetailProps) {
  const { t } = useI18n();
  const [choice, setChoice] = useState<RecordingChoice | null>(null);

  // The recording area decides which recording, and where in it, belongs to the event.
  useEffect(() => {
    setChoice(null);
    if (!event || event.connId === "" || !hasAction(ACTIONS.recordingForEvent)) return;
    let live = true;
    void recordingFor(event).then((c) => live && setChoice(c));
    return () => {
      live = false;
    };
  }, [event]);

  if (!event) {
    return <aside className="logs-detail" aria-label={t("logs.audit.detailTitle")}><p className="logs-muted">{t("logs.audit.detailNone")}</p></aside>;
  }
  const requestId = transcriptRequestId(event);
  const command = eventCommand(event);
  const server = event.server ? `${serverName} (${event.server.host}${event.server.port ? `:${event.server.port}` : ""})` : serverName;
  return (
    <aside className="logs-detail" aria-label={t("logs.audit.detailTitle")}>
      <h3>{t("logs.audit.detailTitle")}</h3>
      <dl>
        <dt>{t("logs.audit.detailTime")}</dt><dd>{event.ts}</dd>
        <dt>{t("logs.audit.detailLevel")}</dt><dd>{levelLabel(event.level)}</dd>
        <dt>{t("logs.audit.detailEvent")}</dt><dd>{eventLabel(event.event, event.detail)}{eventLabel(event.event) !== event.event && <code className="logs-event-name"> {event.event}</code>}</dd>
        <dt>{t("logs.audit.detailServer")}</dt><dd>{server}</dd>
        {event.user && <><dt>{t("logs.audit.detailUser")}</dt><dd>{event.user}</dd></>}
        {event.connId && <><dt>{t("logs.audit.detailConn")}</dt><dd className="logs-mono">{event.connId}</dd></>}
      </dl>
      {command !== null && (
        <>
          <h4>{t("logs.audit.detailCommand")}</h4>
          <pre className="logs-command" data-testid="audit-command">{command}</pre>
        </>
      )}
      <div className="logs-detail-actions">
        {command !== null && (
          <button type="button" className="button" onClick={() => onCopyCommand(command)}>{t("logs.audit.copyCommand")}</button>
        )}
        {choice && (
          <button type="button" className="button button-primary" onClick={() => playRecording(choice)}>{t("logs.logViewer.playRecording")}</button>
        )}
        {requestId && hasAction(ACTIONS.aiTranscript) && (
          <button type="button" className="button" onClick={() => openTranscript(requestId)}>{t("logs.logViewer.viewTranscript")}</button>
        )}
      </div>
      <h4>{t("logs.audit.detailRecord")}</h4>
      <pre className="logs-json">{JSON.stringify(event.raw, null, 2)}</pre>
    </aside>
  );
}
