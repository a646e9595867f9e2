import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { useFrameStore } from "../frame/FrameContext";
import { fmtClock, fmtDuration, fmtKb, fmtRate } from "../format";
import { pushLayer } from "../ui/layers";
import { Icon } from "../ui/Icon";
import {
  filesystemsTsv, levelOf, loadLevel, memPercent, popoverWidth, shownFilesystems, shownInterfaces, swapPercent, worst,
  type ViewSettings,
} from "./model";
import { LevelIcon, pct } from "./LevelIcon";
import type { FsUsage, Sample } from "./sample";
import "./monitor.css";

/** After a refresh the button rests this long, as the back end honours one refresh per 5 s anyway. */
export const REFRESH_HOLD_MS = 5000;

interface Props {
  readonly anchor: React.RefObject<HTMLElement | null>;
  /** The connection id the item subscribed with; refresh names it. */
  readonly watched: string;
  readonly sample: Sample;
  readonly history: readonly number[];
  readonly view: ViewSettings;
  readonly onClose: () => void;
}

function Sparkline({ values, label }: { readonly values: readonly number[]; readonly label: string }) {
  if (values.length < 2) return null;
  const w = 120;
  const h = 24;
  const points = values.map((v, i) => `${((i / (values.length - 1)) * w).toFixed(1)},${(h - (Math.min(100, Math.max(0, v)) / 100) * h).toFixed(1)}`);
  return (
    <svg className="monitor-spark" width={w} height={h} viewBox={`0 0 ${w} ${h}`} role="img" aria-label={label}>
      <polyline points={points.join(" ")} fill="none" stroke="currentColor" strokeWidth="1.5" />
    </svg>
  );
}

function FsRows({ list, view }: { readonly list: readonly FsUsage[]; readonly view: ViewSettings }) {
  const { t } = useI18n();
  return (
    <table className="monitor-fs">
      <tbody>
        {list.map((f) => {
          const level = worst(levelOf(f.usedPercent, view), f.network && f.health === "unresponsive" ? "danger" : "ok");
          const health = f.health === "ok" ? null : t(`monitor.fs.health${f.health[0]!.toUpperCase()}${f.health.slice(1)}`);
          return (
            <tr key={`${f.mount}\u0000${f.source}`} className={`monitor-${level}`} data-mount={f.mount}>
              <td className="monitor-fs-mount" data-tip={`${f.source} (${f.fstype})`}><LevelIcon level={level} />{f.mount}</td>
              <td>{f.usedPercent !== undefined ? pct(f.usedPercent) : "-"}</td>
              <td>{f.totalKb !== undefined ? t("monitor.popover.usedOf", { used: fmtKb(f.usedKb), total: fmtKb(f.totalKb) }) : "-"}</td>
              <td>{health ?? ""}</td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

export function ResourcePopover({ anchor, watched, sample, history, view, onClose }: Props) {
  const { t } = useI18n();
  const frame = useFrameStore();
  const api = frame.api;
  const box = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const [held, setHeld] = useState(false);
  const [allIfaces, setAllIfaces] = useState(false);
  const [place, setPlace] = useState<{ right: number; bottom: number; width: number }>({ right: 8, bottom: 28, width: popoverWidth(window.innerWidth) });

  useEffect(() => {
    const close = pushLayer(() => closeRef.current(), document.activeElement, box.current);
    const outside = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!box.current?.contains(target) && !anchor.current?.contains(target)) closeRef.current();
    };
    window.addEventListener("mousedown", outside, true);
    return () => {
      window.removeEventListener("mousedown", outside, true);
      close();
    };
  }, [anchor]);

  useLayoutEffect(() => {
    const placeIt = () => {
      const width = popoverWidth(window.innerWidth);
      const rect = anchor.current?.getBoundingClientRect();
      const right = rect ? Math.min(Math.max(8, window.innerWidth - rect.right), Math.max(8, window.innerWidth - width - 8)) : 8;
      const bottom = rect ? Math.max(0, window.innerHeight - rect.top + 4) : 28;
      setPlace({ right, bottom, width });
    };
    placeIt();
    window.addEventListener("resize", placeIt);
    return () => window.removeEventListener("resize", placeIt);
  }, [anchor]);

  useEffect(() => {
    if (!held) return;
    const timer = setTimeout(() => setHeld(false), REFRESH_HOLD_MS);
    return () => clearTimeout(timer);
  }, [held]);

  const refresh = () => {
    api?.monitor.refresh(watched);
    setHeld(true);
  };
  const copyFs = async (list: readonly FsUsage[]) => {
    const heading = ["mount", "source", "type", "size", "used", "usedPercent", "inodes", "health"].map((k) => t(`monitor.fs.${k}`));
    try {
      if (!api) throw new Error("no clipboard");
      await api.term.clipboardWrite(filesystemsTsv(list, heading));
      frame.toast({ tone: "success", text: t("monitor.popover.copied") });
    } catch {
      frame.toast({ tone: "error", text: t("monitor.popover.copyFailed") });
    }
  };

  const cpu = sample.cpu;
  const mem = sample.mem;
  const memUsed = memPercent(mem);
  const swapUsed = swapPercent(mem);
  const fs = shownFilesystems(sample.filesystems, view.showVirtualFs);
  const ifaces = shownInterfaces(sample.net, allIfaces);
  const osLine = [sample.os?.name, sample.os?.kernel].filter(Boolean).join(" · ");

  return (
    <div ref={box} className="monitor-popover" role="dialog" aria-label={t("monitor.popover.label")}
      style={{ right: place.right, bottom: place.bottom, width: place.width }}>
      <div className="monitor-pop-head">
        <span className="monitor-pop-os">{osLine || t("monitor.item.label")}</span>
        <button type="button" className="monitor-icon-button" aria-label={t("monitor.popover.refresh")} data-tip={t("monitor.popover.refresh")} disabled={held} onClick={refresh}>
          <Icon name="refresh" size={14} />
        </button>
        <button type="button" className="monitor-icon-button" aria-label={t("monitor.popover.settings")} data-tip={t("monitor.popover.settings")}
          onClick={() => {
            onClose();
            void frame.openSettings({ category: "security", row: "monitor.enabled" });
          }}>
          <Icon name="gear" size={14} />
        </button>
      </div>
      {sample.status === "stale" && sample.lastOkAt !== undefined && (
        <div className="monitor-pop-note">{t("monitor.popover.staleSince", { time: fmtClock(sample.lastOkAt, true) })}</div>
      )}
      {sample.error && <div className="monitor-pop-note">{sample.error}</div>}
      {sample.uptimeSec !== undefined && (
        <div className="monitor-pop-row"><span>{t("monitor.popover.uptime")}</span><span>{fmtDuration(sample.uptimeSec, "uptime")}</span></div>
      )}
      {cpu && (
        <div className="monitor-pop-block" data-section="cpu">
          <div className={`monitor-pop-row monitor-${levelOf(cpu.percent, view)}`}>
            <span>{t("monitor.popover.cpu")}</span>
            <span>
              {cpu.percent !== undefined ? pct(cpu.percent) : "-"} · {t("monitor.popover.cores", { count: cpu.cores })}
              {cpu.iowait !== undefined && ` · ${t("monitor.popover.iowait", { percent: pct(cpu.iowait) })}`}
              {cpu.steal !== undefined && ` · ${t("monitor.popover.steal", { percent: pct(cpu.steal) })}`}
            </span>
          </div>
          <Sparkline values={history} label={t("monitor.popover.history")} />
          {cpu.load && (
            <div className="monitor-pop-row" data-section="load">
              <span>{t("monitor.popover.load")}</span>
              <span>
                {cpu.load.map((l, i) => (
                  <span key={i} className={`monitor-load monitor-${loadLevel(l, cpu.cores)}`}>{i > 0 ? " " : ""}{l.toFixed(2)}</span>
                ))}
              </span>
            </div>
          )}
        </div>
      )}
      {mem && (
        <div className="monitor-pop-block" data-section="mem">
          <div className={`monitor-pop-row monitor-${levelOf(memUsed, view)}`}>
            <span>{t("monitor.popover.memory")}</span>
            <span>{memUsed !== undefined ? `${pct(memUsed)} · ` : ""}{t("monitor.popover.usedOf", { used: fmtKb(mem.totalKb - mem.availableKb), total: fmtKb(mem.totalKb) })}</span>
          </div>
          <div className={`monitor-pop-row monitor-${levelOf(swapUsed, view)}`}>
            <span>{t("monitor.popover.swap")}</span>
            <span>{swapUsed === undefined ? t("monitor.popover.noSwap") : `${pct(swapUsed)} · ${t("monitor.popover.usedOf", { used: fmtKb(mem.swapTotalKb - mem.swapFreeKb), total: fmtKb(mem.swapTotalKb) })}`}</span>
          </div>
        </div>
      )}
      {[["local", fs.local], ["network", fs.network]].map(([kind, list]) => (list as FsUsage[]).length > 0 && (
        <div key={kind as string} className="monitor-pop-block" data-section={`${kind as string}Fs`}>
          <div className="monitor-pop-title">
            <span>{t(kind === "local" ? "monitor.popover.localFs" : "monitor.popover.networkFs")}</span>
            <button type="button" className="monitor-link" onClick={() => void copyFs(list as FsUsage[])}>{t("monitor.popover.copyFs")}</button>
          </div>
          <FsRows list={list as FsUsage[]} view={view} />
        </div>
      ))}
      {(ifaces.shown.length > 0 || ifaces.hidden > 0) && (
        <div className="monitor-pop-block" data-section="net">
          <div className="monitor-pop-title">
            <span>{t("monitor.popover.interfaces")}</span>
            {(ifaces.hidden > 0 || allIfaces) && (
              <button type="button" className="monitor-link" onClick={() => setAllIfaces((a) => !a)}>
                {allIfaces ? t("monitor.popover.hideIfaces") : t("monitor.popover.showIfaces", { count: ifaces.hidden })}
              </button>
            )}
          </div>
          {ifaces.shown.map((n) => (
            <div key={n.iface} className="monitor-pop-row" data-iface={n.iface}>
              <span>{n.iface}</span>
              <span>{t("monitor.popover.rate", { rx: fmtRate(n.rxBps), tx: fmtRate(n.txBps) })}</span>
            </div>
          ))}
        </div>
      )}
      {!cpu && !mem && !sample.filesystems && !sample.error && <div className="monitor-pop-note">{t("monitor.popover.noData")}</div>}
    </div>
  );
}
