/* The status bar's guard chip for the active SSH terminal tab, with its popover. */
import { useEffect, useRef, useState } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { serverProtocol } from "../frame/catalogue";
import { useI18n } from "../i18n";
import { activeTab } from "../panes/layout";
import { Icon } from "../ui/Icon";
import { useGuardStatus, type GuardStatus } from "./api";
import { useGateState, type GateTabState } from "./gateState";
import { actionLabels, GRADES, gradeLabels, lineMethodLabels, SEVERITIES, severityLabels } from "./model";
import "./guard.css";

export interface ChipLook {
  readonly label: string;
  readonly tone: "warning" | "default";
  readonly active: boolean;
  readonly reason: string;
  readonly locked: boolean;
}

/** The chip's label, tone and reason: the first condition that holds wins. */
export function chipLook(status: GuardStatus, serverLevel: unknown, gate: GateTabState | null): ChipLook {
  const locked = status.enabledLocked === true;
  const look = (label: string, tone: ChipLook["tone"], active: boolean, reason: string): ChipLook => ({ label, tone, active, reason, locked });
  if (!status.enabled) return look("guard.chip.off", "warning", false, "guard.copy.skipDisabled");
  if (serverLevel === "off") return look("guard.chip.skip", "warning", false, "guard.copy.skipServerOff");
  if (gate?.skip === "alt") return look("guard.chip.skip", "warning", false, "guard.copy.skipAlt");
  if (gate?.skip === "noEcho") return look("guard.chip.skip", "warning", false, "guard.copy.skipNoEcho");
  if (gate?.skip === "secret") return look("guard.chip.skip", "default", false, "guard.copy.skipSecret");
  if (gate?.uncertain) return look("guard.chip.uncertain", "warning", true, "guard.chip.uncertainHint");
  if (serverLevel === "strict") return look("guard.chip.strict", "default", true, "guard.chip.strictHint");
  return look("guard.chip.on", "default", true, "guard.chip.onHint");
}

export function GuardChip() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { layout } = useFrameState();
  const tab = activeTab(layout);
  const server = tab?.serverId ? store.server(tab.serverId) : undefined;
  const status = useGuardStatus();
  const gate = useGateState(tab?.id ?? null);
  const [open, setOpen] = useState(false);
  const chip = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (!chip.current?.contains(target) && !popover.current?.contains(target)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open]);

  const sshTerminal = tab?.kind === "terminal" && !tab.transport && server !== undefined && serverProtocol(server) === "ssh";
  if (!sshTerminal || status === null) return null;
  const look = chipLook(status, server.guard, gate);
  const label = t(look.label);
  const rect = chip.current?.getBoundingClientRect();
  const width = Math.min(380, window.innerWidth - 16);
  return (
    <>
      <button
        ref={chip}
        type="button"
        className={`status-item guard-chip${look.tone === "warning" ? " status-warn" : ""}`}
        data-tip={t(look.reason)}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Icon name={look.active ? "shieldCheck" : "shieldAlert"} size={14} />
        <span>{t("guard.copy.title")}: {label}</span>
        {look.locked && <Icon name="lock" size={12} />}
      </button>
      {open && (
        <div
          ref={popover}
          className="guard-chip-popover"
          role="dialog"
          aria-label={t("guard.copy.title")}
          style={{ maxWidth: width, left: Math.max(8, Math.min((rect?.left ?? 8), window.innerWidth - width - 8)) }}
        >
          <p>
            <b>{t("guard.copy.title")}: {label}</b>
            {look.locked && <> <Icon name="lock" size={12} /> {t("guard.chip.adminPolicy")}</>}
          </p>
          <p>{t(look.reason)}</p>
          {gate?.method && <p>{t("guard.chip.method", { method: lineMethodLabels[gate.method] })}</p>}
          <table aria-label={t("guard.chip.gradeTableLabel")}>
            <thead>
              <tr>
                <th>{t("guard.chip.gradeColumn")}</th>
                {SEVERITIES.map((s) => <th key={s}>{severityLabels[s]}</th>)}
              </tr>
            </thead>
            <tbody>
              {GRADES.map((g) => (
                <tr key={g}>
                  <th>{gradeLabels[g]}</th>
                  {SEVERITIES.map((s) => {
                    const action = status.table?.[g]?.[s]?.action;
                    return <td key={s}>{action ? actionLabels[action] : ""}</td>;
                  })}
                </tr>
              ))}
            </tbody>
          </table>
          <p>{t("guard.copy.limitsShort")}</p>
          <button
            type="button"
            className="button"
            onClick={() => {
              setOpen(false);
              void store.openSettings({ category: "security", row: "guard.enabled" });
            }}
          >
            {t("guard.chip.openSettings")}
          </button>
        </div>
      )}
    </>
  );
}
