import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { DateField } from "../ui/DateField";
import { useI18n } from "../i18n";
import { fmtBytes } from "../format";
import { displayError } from "../ipc/request";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { section } from "../settings/edit";
import { ContextMenu, type MenuEntry } from "../ui/ContextMenu";
import { openAuditLog } from "./actions";
import { MultiPicker, type PickerOption } from "./MultiPicker";
import { openRecordingPlayer } from "./playerOpen";
import { activePreset, presetRange, RANGE_PRESETS, type RangePreset } from "./query";
import {
  compareNames, durationSec, filterRecordings, groupAuditRange, groupRecordings, hasRecordingFilters, hitCount, isLiveRecording,
  lengthText, localDay, nextSort, NO_FILTERS, readHit, readRecordings, readSort, serverLabel, sortRecordings, sortText, startedText,
  type RecordingFilters, type RecordingHit, type RecordingInfo, type ServerLabel, type SortKey, type Tri,
} from "./recordingsModel";
import { Dropdown } from "../ui/Dropdown";
import "./logs.css";

const PRESET_KEYS: Readonly<Record<RangePreset, string>> = {
  all: "logs.logViewer.rangeAll",
  today: "logs.auditViewModel.rangeToday",
  yesterday: "logs.auditViewModel.rangeYesterday",
  "7d": "logs.auditViewModel.range7d",
  "30d": "logs.auditViewModel.range30d",
};

const LIST_LIMIT = 1000;
const OPEN_GROUPS = 32;
const RELIST_MS = 5000;

interface ContentSearch {
  readonly query: string;
  readonly results: ReadonlyMap<string, RecordingHit>;
  readonly done: number;
  readonly total: number;
  readonly running: boolean;
}

/** The "Session recordings" view of the log viewer. */
export function RecordingsList() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { tree, settings, layout } = useFrameState();
  const api = store.api;

  const [records, setRecords] = useState<RecordingInfo[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [filters, setFilters] = useState<RecordingFilters>(NO_FILTERS);
  const [reload, setReload] = useState(0);
  const [query, setQuery] = useState("");
  const [search, setSearch] = useState<ContentSearch | null>(null);
  const [openGroups, setOpenGroups] = useState<ReadonlyMap<string, boolean>>(new Map());
  const [menu, setMenu] = useState<{ at: { x: number; y: number }; entries: MenuEntry[] } | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const generation = useRef(0);

  const ui = section(settings, "ui");
  const grouping = ui.recGroupBy === "none" ? "none" : "server";
  const sort = readSort(ui.recSort);

  const period = { from: filters.from, to: filters.to };
  const periodText = JSON.stringify(period);
  useEffect(() => {
    if (!api) return;
    let live = true;
    setError(null);
    const range = JSON.parse(periodText) as { from: string; to: string };
    const argument = { ...(range.from ? { from: range.from } : {}), ...(range.to ? { to: range.to } : {}) };
    const asked = Object.keys(argument).length > 0 ? api.logs.recordings(argument) : api.logs.recordings();
    asked.then(
      (answer) => live && setRecords(readRecordings(answer)),
      (err: unknown) => {
        if (!live) return;
        setError(displayError(err));
        setRecords([]);
      },
    );
    return () => {
      live = false;
    };
  }, [api, periodText, reload]);

  const loaded = records ?? [];
  const anyLive = loaded.some(isLiveRecording);
  useEffect(() => {
    if (!anyLive) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    // A recording may end in any window: list again while one runs.
    const relist = setInterval(() => setReload((n) => n + 1), RELIST_MS);
    return () => {
      clearInterval(timer);
      clearInterval(relist);
    };
  }, [anyLive]);
  // This window's recordings that start or end show at once.
  const recordingTabs = layout.tabs.filter((tab) => tab.recording === true).map((tab) => tab.id).join(" ");
  const seenRecordingTabs = useRef(recordingTabs);
  useEffect(() => {
    if (seenRecordingTabs.current === recordingTabs) return;
    seenRecordingTabs.current = recordingTabs;
    setReload((n) => n + 1);
  }, [recordingTabs]);

  const catalogue = useMemo(() => new Map(tree.servers.map((s) => [s.id, { name: s.name, host: s.host }])), [tree]);
  const labelOf = useCallback(
    (id: string, record?: RecordingInfo): ServerLabel => serverLabel(id, record, catalogue, t("logs.auditViewModel.noServer")),
    [catalogue, t],
  );
  const shownName = (l: ServerLabel) => (l.deleted ? t("logs.logViewer.nameDeleted", { name: l.name }) : l.name);
  const recordLabel = useCallback((r: RecordingInfo) => labelOf(r.serverId, r).name, [labelOf]);

  const results = search && search.results.size > 0 ? search.results : null;
  const filtered = useMemo(() => filterRecordings(loaded, filters, recordLabel), [loaded, filters, recordLabel]);
  const shown = useMemo(
    () => sortRecordings(results ? filtered.filter((r) => results.has(r.file)) : filtered, sort, recordLabel, now),
    [filtered, results, sort.key, sort.dir, recordLabel, now],
  );
  const groups = useMemo(() => (grouping === "server" ? groupRecordings(shown, labelOf, now) : []), [grouping, shown, labelOf, now]);
  const groupOpen = (id: string, index: number) => openGroups.get(id) ?? index < OPEN_GROUPS;

  const change = (next: Partial<RecordingFilters>) => setFilters((f) => ({ ...f, ...next }));
  const clearSearch = () => {
    generation.current++;
    setSearch(null);
    setQuery("");
  };
  const setPeriod = (from: string, to: string) => {
    change({ from, to });
  };

  const runSearch = async (typed: string = query) => {
    const text = typed.trim();
    if (text === "") {
      clearSearch();
      return;
    }
    if (!api) return;
    const mine = ++generation.current;
    const candidates = [...filtered].sort((a, b) => b.startedAt - a.startedAt);
    setSearch({ query: text, results: new Map(), done: 0, total: candidates.length, running: true });
    for (const record of candidates) {
      if (generation.current !== mine) return;
      let hit: RecordingHit | null = null;
      try {
        hit = readHit(await api.logs.searchRecording(record.file, text));
      } catch {
        hit = null;
      }
      if (generation.current !== mine) return;
      const found = hit && hit.count > 0 ? hit : null;
      setSearch((s) => s && {
        ...s,
        done: s.done + 1,
        results: found ? new Map(s.results).set(record.file, found) : s.results,
      });
    }
    if (generation.current === mine) setSearch((s) => s && { ...s, running: false });
  };
  const stopSearch = () => {
    generation.current++;
    setSearch((s) => s && { ...s, running: false });
  };

  const choose = (key: "recGroupBy" | "recSort", value: string) => void store.saveUi(key, value);

  const reveal = async (file: string) => {
    try {
      await api?.logs.revealRecording(file);
    } catch (err) {
      setNote(displayError(err));
    }
  };
  const openFolder = async () => {
    try {
      await api?.logs.openRecordingsFolder();
    } catch (err) {
      setNote(displayError(err));
    }
  };
  const auditOfRecord = (r: RecordingInfo) => void openAuditLog(store, {
    connId: r.connId, from: localDay(r.startedAt), to: localDay(Math.max(r.startedAt, r.endedAt ?? Date.now())),
  });

  // Pickers offer what the records hold, plus what is chosen.
  const serverOptions: PickerOption[] = useMemo(() => {
    const ids = [...new Set([...loaded.map((r) => r.serverId), ...filters.serverIds])];
    return ids.map((id) => {
      const first = loaded.find((r) => r.serverId === id);
      const l = labelOf(id, first);
      return { value: id, label: shownName(l), hint: l.host, count: loaded.filter((r) => r.serverId === id).length };
    }).sort((a, b) => compareNames(a.label, b.label));
  }, [loaded, filters.serverIds, labelOf]);
  const userOptions: PickerOption[] = useMemo(() => {
    const names = [...new Set([...loaded.map((r) => r.username), ...filters.users])];
    return names.sort((a, b) => (a === "" ? 1 : b === "" ? -1 : compareNames(a, b))).map((name) => ({
      value: name, label: name === "" ? t("logs.logViewer.noUser") : name, count: loaded.filter((r) => r.username === name).length,
    }));
  }, [loaded, filters.users, t]);

  const preset = activePreset(filters);
  const filtersSet = hasRecordingFilters(filters);
  const hitsShown = results !== null;
  const status = grouping === "server"
    ? t("logs.logViewer.recStatusGrouped", { servers: groups.length, count: shown.length })
    : t("logs.logViewer.recStatusCount", { count: shown.length });

  const sortHeader = (key: SortKey, text: string) => (
    <th aria-sort={sort.key === key ? (sort.dir === "asc" ? "ascending" : "descending") : undefined}>
      <button type="button" className="logs-sort" onClick={() => choose("recSort", sortText(nextSort(sort, key)))}>
        {text}{sort.key === key ? (sort.dir === "asc" ? " ▲" : " ▼") : ""}
      </button>
    </th>
  );
  const columns = (grouping === "server" ? 0 : 1) + 6 + (hitsShown ? 1 : 0);

  const row = (r: RecordingInfo) => {
    const hit = results?.get(r.file);
    const l = labelOf(r.serverId, r);
    return (
      <tr key={r.file} className="logs-row rec-row" data-file={r.file}>
        {grouping !== "server" && <td><span>{shownName(l)}</span> <small className="logs-muted">{l.host}</small></td>}
        <td>{r.username}</td>
        <td className="logs-time">{startedText(r.startedAt)}</td>
        <td>
          {isLiveRecording(r) ? <span className="rec-live">{t("logs.logViewer.recordingLive")}</span> : lengthText(durationSec(r, now))}
          {r.cut && <> <span className="badge rec-cut" data-tip={t("logs.logViewer.recCutTitle")}>{t("logs.logViewer.recCut")}</span></>}
        </td>
        <td>{fmtBytes(r.bytes, "log")}</td>
        <td>{r.includesInput ? t("logs.logViewer.yes") : t("logs.logViewer.no")}</td>
        {hitsShown && (
          <td className="rec-hit" data-tip={hit?.snippet ?? ""}>
            {hit && (
              <>
                <span className="badge">{hitCount(hit.count)}</span>{" "}
                <small className="logs-muted">{t(hit.source === "input" ? "logs.logViewer.hitInput" : "logs.logViewer.hitOutput")}</small>{" "}
                <span className="rec-snippet">{hit.snippet}</span>
              </>
            )}
          </td>
        )}
        <td className="rec-actions">
          <button type="button" className="button" data-tip={hit?.at !== undefined ? t("logs.logViewer.playFromHit") : undefined}
            onClick={() => openRecordingPlayer(store, r, hit?.at !== undefined ? { startSec: hit.at } : {})}>{t("logs.logViewer.play")}</button>
          <button type="button" className="button" onClick={() => openRecordingPlayer(store, r, { commands: true })}>{t("logs.logViewer.commands")}</button>
          <button type="button" className="button" disabled={!r.connId}
            data-tip={r.connId ? t("logs.logViewer.auditOfConnection") : t("logs.logsModel.noConnReason")}
            onClick={() => auditOfRecord(r)}>{t("logs.logViewer.tabAudit")}</button>
          <button type="button" className="button" onClick={() => void reveal(r.file)}>{t("logs.logViewer.showInFolder")}</button>
        </td>
      </tr>
    );
  };

  const groupMenu = (event: React.MouseEvent, serverId: string, groupRecords: readonly RecordingInfo[]) => {
    event.preventDefault();
    const everyId = groups.map((g) => g.serverId);
    setMenu({
      at: { x: event.clientX, y: event.clientY },
      entries: [
        { label: t("logs.logViewer.onlyThisServer"), run: () => change({ serverIds: [serverId] }) },
        {
          label: t("logs.logViewer.hideThisServer"),
          run: () => change({ serverIds: (filters.serverIds.length > 0 ? filters.serverIds : everyId).filter((id) => id !== serverId) }),
        },
        {
          label: t("logs.logViewer.auditOfServer"),
          run: () => void openAuditLog(store, { ...groupAuditRange(groupRecords, Date.now()), serverIds: [serverId] }),
        },
      ],
    });
  };

  const emptyText = hitsShown ? t("logs.logViewer.emptyHits")
    : loaded.length > 0 ? t("logs.logViewer.emptyFiltered")
    : t("logs.logViewer.emptyNone");

  return (
    <div className="logs-recordings">
      <form className="logs-filters" aria-label={t("logs.logViewer.recFilters")} onSubmit={(e) => e.preventDefault()}>
        <input className="field logs-text" type="search" aria-label={t("logs.logViewer.recText")} placeholder={t("logs.logViewer.recText")}
          value={filters.text} onChange={(e) => change({ text: e.target.value })} />
        <MultiPicker label={t("logs.audit.servers")} options={serverOptions} chosen={filters.serverIds} onChange={(serverIds) => change({ serverIds })} />
        <MultiPicker label={t("logs.logViewer.users")} options={userOptions} chosen={filters.users} onChange={(users) => change({ users })} />
        <Dropdown className="field" aria-label={t("logs.logViewer.colInput")} value={filters.input} onChange={(v) => change({ input: v as Tri })} options={[
          { value: "all", label: t("logs.logViewer.inputAll") },
          { value: "yes", label: t("logs.logViewer.yes") },
          { value: "no", label: t("logs.logViewer.no") },
        ]} />
        <Dropdown className="field" aria-label={t("logs.logViewer.status")} value={filters.status} onChange={(v) => change({ status: v as Tri })} options={[
          { value: "all", label: t("logs.logViewer.statusAll") },
          { value: "yes", label: t("logs.logViewer.recordingLive") },
          { value: "no", label: t("logs.logViewer.statusEnded") },
        ]} />
        <span className="logs-range" role="group" aria-label={t("logs.audit.range")}>
          <DateField label={t("logs.audit.from")} value={filters.from}
            onChange={(v) => setPeriod(v, filters.to && v > filters.to ? v : filters.to)} />
          <DateField label={t("logs.audit.to")} value={filters.to}
            onChange={(v) => setPeriod(filters.from && v < filters.from ? v : filters.from, v)} />
          {RANGE_PRESETS.map((p) => (
            <button key={p} type="button" className="button logs-preset" aria-pressed={preset === p}
              onClick={() => {
                const r = presetRange(p);
                setPeriod(r.from, r.to);
              }}>{t(PRESET_KEYS[p])}</button>
          ))}
        </span>
        {filtersSet && (
          <button type="button" className="button" onClick={() => {
            setFilters(NO_FILTERS);
            clearSearch();
          }}>{t("logs.logViewer.resetFilters")}</button>
        )}
      </form>

      <form className="logs-filters rec-search" role="search" onSubmit={(e) => {
        e.preventDefault();
        void runSearch();
      }}>
        <label className="rec-search-label">
          <span className="logs-muted">{t("logs.logViewer.colContent")}</span>
          <input className="field logs-text" type="search" aria-label={t("logs.logViewer.colContent")} placeholder={t("logs.logViewer.contentSearchTitle")}
            value={query} onChange={(e) => {
              if (search && search.results.size > 0) {
                generation.current++;
                setSearch(null);
              }
              setQuery(e.target.value);
            }}
            onKeyDown={(e) => {
              if (e.key !== "Enter") return;
              e.preventDefault();
              // The Enter that ends an input method's composition only commits the text.
              if (e.nativeEvent.isComposing || e.keyCode === 229) return;
              void runSearch(e.currentTarget.value);
            }} />
        </label>
        <button type="submit" className="button" disabled={query.trim() === ""}>{t("logs.logViewer.contentSearchAria")}</button>
        {search?.running && (
          <span className="rec-progress" role="status">
            <progress max={Math.max(1, search.total)} value={search.done} />
            <span>{`${search.done}/${search.total}`}</span>
            <button type="button" className="button" onClick={stopSearch}>{t("logs.logViewer.stopSearch")}</button>
          </span>
        )}
        {search && !search.running && search.results.size > 0 && (
          <span className="rec-hits" role="status">
            {t("logs.logViewer.contentHits", { query: search.query, count: search.results.size })}
            <button type="button" className="button" onClick={clearSearch}>{t("logs.logViewer.clearSearch")}</button>
          </span>
        )}
      </form>

      <div className="logs-toolbar">
        <button type="button" className="button" onClick={() => setReload((n) => n + 1)}>{t("logs.logViewer.refresh")}</button>
        <button type="button" className="button" onClick={() => void openFolder()}>{t("logs.logViewer.openFolder")}</button>
        <span className="logs-muted rec-hint">{t("logs.logViewer.enableHint")}</span>
        <Dropdown className="field" aria-label={t("logs.logViewer.groupRecordings")} value={grouping}
          onChange={(v) => choose("recGroupBy", v)} options={[
            { value: "server", label: t("logs.logViewer.groupByServer") },
            { value: "none", label: t("logs.logViewer.groupNone") },
          ]} />
        <span className="logs-status" role="status">{records === null ? t("logs.logViewer.loading") : status}</span>
      </div>

      {error && <p className="logs-error" role="alert">{error}</p>}
      {note && (
        <div className="logs-notice logs-notice-bad" role="status">
          <div className="logs-notice-body"><p>{note}</p></div>
          <button type="button" className="button" onClick={() => setNote(null)}>{t("logs.audit.closeResult")}</button>
        </div>
      )}
      {loaded.length >= LIST_LIMIT && <p className="logs-warning" role="status">{t("logs.logViewer.recLimit", { limit: LIST_LIMIT })}</p>}

      <div className="logs-list rec-list">
        <table className="logs-table rec-table">
          <thead>
            <tr>
              {grouping !== "server" && sortHeader("server", t("logs.audit.colServer"))}
              {sortHeader("user", t("logs.logViewer.colUser"))}
              {sortHeader("started", t("logs.logViewer.colStarted"))}
              {sortHeader("duration", t("logs.logViewer.colLength"))}
              {sortHeader("bytes", t("logs.logViewer.colSize"))}
              {sortHeader("input", t("logs.logViewer.colInput"))}
              {hitsShown && <th>{t("logs.logViewer.colFound")}</th>}
              <th>{t("logs.logViewer.colActions")}</th>
            </tr>
          </thead>
          {grouping === "server" ? groups.map((g, index) => {
            const open = groupOpen(g.serverId, index);
            return (
              <tbody key={g.serverId} className="rec-group" data-server={g.serverId}>
                <tr className="rec-group-header" aria-expanded={open}
                  onClick={() => setOpenGroups((m) => new Map(m).set(g.serverId, !open))}
                  onContextMenu={(e) => groupMenu(e, g.serverId, g.records)}>
                  <td colSpan={columns}>
                    <span aria-hidden="true">{open ? "▾" : "▸"}</span>{" "}
                    <strong>{g.label.name}</strong>
                    {g.label.deleted && <span className="badge rec-deleted">{t("logs.logViewer.deletedBadge")}</span>}
                    {g.label.host && <small className="logs-muted"> {g.label.host}</small>}
                    {g.live > 0 && <span className="badge rec-live">{t("logs.logViewer.recGroupLive", { count: g.live })}</span>}
                    <small className="logs-muted">
                      {" "}{[t("logs.logViewer.recGroupCount", { count: g.records.length }), lengthText(g.seconds), fmtBytes(g.bytes, "log")].join(" · ")}
                    </small>
                  </td>
                </tr>
                {open && g.records.map(row)}
              </tbody>
            );
          }) : <tbody>{shown.map(row)}</tbody>}
        </table>
        {records !== null && shown.length === 0 && (
          <p className="logs-empty">
            {emptyText}
            {search?.running && ` ${t("logs.logViewer.searching")}`}
          </p>
        )}
      </div>
      {menu && <ContextMenu entries={menu.entries} at={menu.at} onClose={() => setMenu(null)} />}
    </div>
  );
}
