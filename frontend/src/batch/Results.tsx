import { useMemo, useState } from "react";
import { fmtDuration } from "../format";
import { useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import { ContextMenu } from "../ui/ContextMenu";
import { DataTable, type DataColumn } from "../ui/DataTable";
import { Dialog } from "../ui/Dialog";
import { hostKeySkip, isFinal, rowLine, SKIP_KEYS, STATUSES, STATUS_KEYS, statusTone, type Row } from "./model";
import { CheckHostKey } from "./PreviewList";
import { Dropdown } from "../ui/Dropdown";
import "./batch.css";

interface GroupMark {
  readonly index: number;
  readonly letter: string;
  readonly baseline: boolean;
}

const noneLast = (a: number | null, b: number | null) => (a === null ? (b === null ? 0 : 1) : b === null ? -1 : a - b);

function OutputDialog({ row, place, onClose, onOpenTerminal, onOpenSftp, checking, onCheckHostKey }: {
  readonly row: Row; readonly place: string; readonly onClose: () => void;
  readonly onOpenTerminal: (() => void) | null; readonly onOpenSftp: (() => void) | null;
  readonly checking: string | null; readonly onCheckHostKey: (serverId: string) => void;
}) {
  const { t } = useI18n();
  const store = useFrameStore();
  const copy = (text: string) => {
    Promise.resolve().then(() => store.api!.term.clipboardWrite(text, false)).then(() => store.toast({ tone: "success", text: t("batch.batchView.copied") }),
      () => store.toast({ tone: "error", text: t("batch.batchView.copyFailed") }));
  };
  const stream = (title: string, text: string, truncated: boolean) => (
    <section className="bo-stream" data-stream={title}>
      <div className="bv-row">
        <h4>{title}</h4>
        {truncated && <span className="badge tone-warning">{t("batch.batchView.cutAt1mb")}</span>}
        <button type="button" className="button" disabled={text === ""} onClick={() => copy(text)}>{t("batch.batchView.copyStream", { title })}</button>
      </div>
      <pre className="bv-mono bo-text">{text === "" ? t("batch.batchView.emptyStream") : text}</pre>
    </section>
  );
  return (
    <Dialog title={t("batch.batchView.outputDialogTitle", { name: row.name })} size="large" sizeKey="batch.output" minSize={{ w: 480, h: 320 }}
      onClose={onClose}
      buttons={[
        { id: "terminal", label: t("batch.batchView.openTerminal"), disabled: !onOpenTerminal },
        { id: "sftp", label: t("batch.batchView.openSftp"), disabled: !onOpenSftp },
        { id: "close", label: t("common.action.close"), style: "primary" },
      ]}
      onButton={(id) => {
        if (id === "terminal") onOpenTerminal?.();
        else if (id === "sftp") onOpenSftp?.();
        else onClose();
      }}>
      <div className="bv-row bo-facts">
        <span className={`badge tone-${statusTone(row)}`}>{t(STATUS_KEYS[row.status])}</span>
        {place && <span className="bv-mono">{place}</span>}
        {row.exitCode !== null && <span>{t("batch.batchView.exitCodeValue", { code: row.exitCode })}</span>}
        {row.signal !== null && <span>{t("batch.batchView.signalValue", { signal: row.signal })}</span>}
        {row.durationMs !== null && <span>{fmtDuration(row.durationMs)}</span>}
      </div>
      {row.error && <div className="bv-banner tone-danger" role="alert">{row.error}</div>}
      {row.skip && (
        <div className="bv-banner tone-warning">
          {SKIP_KEYS[row.skip] ? t(SKIP_KEYS[row.skip]!) : row.skip}
          {hostKeySkip(row.skip) && (
            <CheckHostKey busy={checking === row.serverId} disabled={checking !== null} onCheck={() => onCheckHostKey(row.serverId)} />
          )}
        </div>
      )}
      {row.status === "timeout" && <p className="bv-banner tone-info">{t("batch.batchView.timedOutNote")}</p>}
      {stream("stdout", row.stdout, row.stdoutTruncated)}
      {stream("stderr", row.stderr, row.stderrTruncated)}
    </Dialog>
  );
}

/** The per-server table with its status filter, the output dialog and the row menu. */
export function Results({ rows, running, statusFilter, onStatusFilter, groupFilter, onClearGroupFilter, groupOf, via, place, picks, onPick, onCancel, onOpenTerminal, onOpenSftp, checking, onCheckHostKey }: {
  readonly rows: readonly Row[];
  readonly running: boolean;
  readonly statusFilter: string;
  readonly onStatusFilter: (s: string) => void;
  readonly groupFilter: ReadonlySet<string> | null;
  readonly onClearGroupFilter: () => void;
  readonly groupOf: (id: string) => GroupMark | null;
  readonly via: (id: string) => string | null;
  /** A row's server endpoint, from the catalogue; null for a server it no longer holds. */
  readonly place: (id: string) => string | null;
  readonly picks: readonly string[];
  readonly onPick: (id: string) => void;
  readonly onCancel: (id: string) => void;
  readonly onOpenTerminal: (id: string) => void;
  readonly onOpenSftp: (id: string) => void;
  readonly checking: string | null;
  readonly onCheckHostKey: (serverId: string) => void;
}) {
  const { t } = useI18n();
  const [selected, setSelected] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  const counts = useMemo(() => {
    const m = new Map<string, number>();
    for (const r of rows) m.set(r.status, (m.get(r.status) ?? 0) + 1);
    return m;
  }, [rows]);
  const shown = rows.filter((r) => (statusFilter === "all" || r.status === statusFilter) && (!groupFilter || groupFilter.has(r.serverId)));
  const lineOf = (r: Row) => {
    const l = rowLine(r);
    return "key" in l ? t(l.key) : l.text;
  };
  const serverText = (r: Row) => {
    const v = via(r.serverId);
    return v ? `${r.name} (${t("batch.batchTargets.via", { via: v })})` : r.name;
  };
  const columns: DataColumn<Row>[] = [
    {
      id: "compare", label: t("batch.batchView.colCompare"), width: 64,
      cell: (r) => (
        <input type="checkbox" disabled={!isFinal(r.status)} checked={picks.includes(r.serverId)}
          aria-label={t("batch.batchView.pickCompareAria", { name: r.name })} onChange={() => onPick(r.serverId)} />
      ),
    },
    {
      id: "server", label: t("batch.batchView.colServer"), width: 180, compare: (a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()),
      cell: serverText,
      title: (r) => {
        const v = via(r.serverId);
        const host = place(r.serverId) ?? r.host;
        return v ? t("batch.batchView.viaTip", { name: r.name, host, via: v }) : `${r.name} (${host})`;
      },
    },
    {
      id: "status", label: t("batch.batchView.colStatus"), width: 110,
      compare: (a, b) => STATUSES.indexOf(a.status) - STATUSES.indexOf(b.status),
      cell: (r) => <span className={`badge tone-${statusTone(r)}`} data-status={r.status}>{t(STATUS_KEYS[r.status])}</span>,
    },
    {
      id: "exit", label: t("batch.batchView.colExitCode"), width: 80, compare: (a, b) => noneLast(a.exitCode, b.exitCode),
      cell: (r) => (r.exitCode !== null ? String(r.exitCode) : r.signal ?? ""),
    },
    {
      id: "duration", label: t("batch.batchView.colDuration"), width: 90, compare: (a, b) => noneLast(a.durationMs, b.durationMs),
      cell: (r) => (r.durationMs !== null ? fmtDuration(r.durationMs) : ""),
    },
    {
      id: "line", label: t("batch.batchView.colFirstLine"), width: 200, grow: true, compare: (a, b) => lineOf(a).localeCompare(lineOf(b)),
      cell: (r) => <span className="bv-mono">{lineOf(r)}</span>, title: lineOf,
    },
    {
      id: "stderr", label: "stderr", width: 64,
      compare: (a, b) => Number(a.stderr !== "") - Number(b.stderr !== ""),
      compareDescending: (a, b) => Number(b.stderr !== "") - Number(a.stderr !== ""),
      cell: (r) => (r.stderr !== "" ? <span className="badge tone-warning">{t("batch.batchView.stderrYes")}</span> : null),
    },
    {
      id: "group", label: t("batch.batchView.colGroup"), width: 70,
      compare: (a, b) => noneLast(groupOf(a.serverId)?.index ?? null, groupOf(b.serverId)?.index ?? null),
      cell: (r) => {
        const g = groupOf(r.serverId);
        return g ? <span className={g.baseline ? "bv-baseline" : ""} data-tip={g.baseline ? t("batch.batchView.baselineBadge") : undefined}>{g.letter}{g.baseline ? " ★" : ""}</span> : null;
      },
    },
    ...(running ? [{
      id: "action", label: t("batch.batchView.colAction"), width: 110,
      cell: (r: Row) => (isFinal(r.status) ? null : (
        <button type="button" className="button" aria-label={t("batch.batchView.cancelServerAria", { name: r.name })} onClick={() => onCancel(r.serverId)}>
          {t("common.action.cancel")}
        </button>
      )),
    }] : []),
  ];
  const open = rows.find((r) => r.serverId === selected) ?? null;
  return (
    <section className="bv-results">
      <h4>{t("batch.batchView.perServerResults")}</h4>
      <div className="bv-row">
        <Dropdown aria-label={t("batch.batchView.statusFilterAria")} value={statusFilter} onChange={onStatusFilter} options={[
          { value: "all", label: t("batch.batchView.allStatuses", { count: rows.length }) },
          ...STATUSES.filter((s) => counts.has(s)).map((s) => ({
            value: s, label: t("batch.batchView.statusOption", { label: t(STATUS_KEYS[s]), count: counts.get(s) }),
          })),
        ]} />
        {groupFilter && <button type="button" className="button" onClick={onClearGroupFilter}>{t("batch.batchView.clearGroupFilter")}</button>}
        <span className="muted">{t("batch.batchView.tableHint")}</span>
      </div>
      <DataTable rows={shown} columns={columns} rowKey={(r) => r.serverId} selected={selected} label={t("batch.batchView.perServerResults")}
        emptyText={t("batch.batchView.noMatchingServers")} onSelect={(r) => setSelected(r.serverId)}
        onMenu={(r, at) => setMenu({ id: r.serverId, ...at })} />
      {menu && (
        <ContextMenu label={t("batch.batchView.rowMenuAria")} at={{ x: menu.x, y: menu.y }} onClose={() => setMenu(null)}
          entries={[
            { label: t("batch.batchView.openTerminal"), run: () => onOpenTerminal(menu.id) },
            { label: t("batch.batchView.openSftp"), run: () => onOpenSftp(menu.id) },
            { label: t("batch.batchView.viewFullOutput"), run: () => setSelected(menu.id), separatorBefore: true },
          ]} />
      )}
      {open && (
        <OutputDialog row={open} place={place(open.serverId) ?? open.host} onClose={() => setSelected(null)}
          onOpenTerminal={() => onOpenTerminal(open.serverId)} onOpenSftp={() => onOpenSftp(open.serverId)}
          checking={checking} onCheckHostKey={onCheckHostKey} />
      )}
    </section>
  );
}
