import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { registerAction } from "../frame/registrations";
import { fmtClock } from "../format";
import { activeTab } from "../panes/layout";
import { Icon } from "../ui/Icon";
import { cpuHistory, diskPathOf, itemParts, monitorWanted, viewSettings, watchedId, widthStep, type Level, type WidthStep } from "./model";
import { LevelIcon, pct } from "./LevelIcon";
import { ResourcePopover } from "./ResourcePopover";
import type { Sample } from "./sample";
import { useMonitor } from "./useMonitor";
import "./monitor.css";

/** The width of the status bar the item sits in, following its changes. */
function useBarWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useLayoutEffect(() => {
    const bar = ref.current?.closest(".status-bar") ?? null;
    const measure = () => setWidth(bar && bar.clientWidth > 0 ? bar.clientWidth : window.innerWidth);
    measure();
    if (bar && typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(measure);
      observer.observe(bar);
      return () => observer.disconnect();
    }
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [ref]);
  return width;
}

/** The server resource item of the active tab's connection, with its details on a click. */
export function ResourceStatusItem() {
  const frame = useFrameStore();
  const { layout, settings, policy } = useFrameState();
  const tab = activeTab(layout);
  const server = tab ? frame.server(tab.serverId) : undefined;
  const wanted = monitorWanted(settings, policy, server as Readonly<Record<string, unknown>> | undefined);
  const id = wanted ? watchedId(tab) : null;
  const { monitorId, sample } = useMonitor(frame.api, id);
  if (id === null || monitorId === null || !sample || sample.status === "disabled") return null;
  return <ResourceButton watched={id} sample={sample} diskPath={diskPathOf(server as Readonly<Record<string, unknown>> | undefined)} />;
}

function ResourceButton({ watched, sample, diskPath }: { readonly watched: string; readonly sample: Sample; readonly diskPath: string }) {
  const { t } = useI18n();
  const { settings } = useFrameState();
  const ref = useRef<HTMLButtonElement>(null);
  const step = useBarWidth(ref);
  const [open, setOpen] = useState(false);
  const view = viewSettings(settings);
  const history = cpuHistory(sample.connectionId);
  const parts = itemParts(sample, history, view, diskPath);
  const stale = sample.status === "stale";
  const figures = sample.status === "ok" || stale;
  const staleTime = stale && sample.lastOkAt !== undefined ? fmtClock(sample.lastOkAt, true) : null;
  const title = [
    stale ? t("monitor.item.staleTitle", { time: staleTime ?? "-" }) : figures ? t("monitor.item.title") : sample.error ?? t("monitor.item.title"),
    parts.dead > 0 ? t("monitor.item.deadMounts", { count: parts.dead }) : null,
  ].filter(Boolean).join("\n");
  useEffect(() => {
    if (!figures) setOpen(false);
  }, [figures]);
  useEffect(() => (figures ? registerAction("monitor.open", () => setOpen(true)) : undefined), [figures]);
  return (
    <>
      <button ref={ref} type="button" aria-label={t("monitor.item.label")} data-tip={title} aria-expanded={open} aria-haspopup="dialog"
        className={`status-item monitor-item${stale ? " monitor-stale" : ""}`} data-level={parts.level} data-step={widthStep(step)}
        onClick={() => setOpen((o) => !o)}>
        {figures ? <ItemFigures step={widthStep(step)} parts={parts} /> : <span>{t(`monitor.item.${sample.status === "starting" ? "starting" : sample.status === "unsupported" ? "unsupported" : "error"}`)}</span>}
      </button>
      {open && <ResourcePopover anchor={ref} watched={watched} sample={sample} history={history} view={view} onClose={() => setOpen(false)} />}
    </>
  );
}

function ItemFigures({ step, parts }: { readonly step: WidthStep; readonly parts: ReturnType<typeof itemParts> }) {
  const { t } = useI18n();
  if (step === "icon") {
    return <span className={`monitor-part monitor-${parts.level}`}>{parts.level === "ok" ? <Icon name="activity" size={14} /> : <LevelIcon level={parts.level} />}</span>;
  }
  // A figure without its name tells nothing: in the narrower step only the disk's mount point is shortened.
  const short = step !== "full";
  const shown: { key: string; level: Level; name: string; figure: string }[] = [];
  if (parts.cpu || parts.cpuPending) {
    shown.push({ key: "cpu", level: parts.cpu?.level ?? "ok", name: t("monitor.item.cpu"), figure: parts.cpu ? pct(parts.cpu.percent) : "\u2013" });
  }
  if (parts.mem) shown.push({ key: "mem", level: parts.mem.level, name: t("monitor.item.mem"), figure: pct(parts.mem.percent) });
  if (parts.disk) shown.push({ key: "disk", level: parts.disk.level, name: parts.disk.mount, figure: pct(parts.disk.percent) });
  if (parts.dead > 0) shown.push({ key: "dead", level: "danger", name: "", figure: String(parts.dead) });
  if (shown.length === 0) return <Icon name="activity" size={14} />;
  return (
    <>
      {shown.map((p, i) => (
        <span key={p.key} className={`monitor-part monitor-${p.level}`} data-part={p.key}>
          {i > 0 && <span className="monitor-dot" aria-hidden="true"> · </span>}
          <LevelIcon level={p.level} />
          {p.name !== "" && (short && p.key === "disk"
            ? <span className="monitor-mount">{p.name}</span>
            : `${p.name} `)}
          {p.key === "dead" ? p.figure : <span className="monitor-figure">{p.figure}</span>}
        </span>
      ))}
    </>
  );
}
