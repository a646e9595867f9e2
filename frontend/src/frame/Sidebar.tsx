import { useEffect, useState, useSyncExternalStore } from "react";
import { useI18n } from "../i18n";
import { runCommand } from "../commands/registry";
import { section } from "../settings/edit";
import { Icon, type IconName } from "../ui/Icon";
import { useFrameState, useFrameStore } from "./FrameContext";
import { onSettingsDotsChange, onSidebarViewsChange, settingsDot, settingsDotsVersion, sidebarView } from "./registrations";
import { clampSidebarWidth, RAIL_BOTTOM, RAIL_TOP, SIDEBAR_DEFAULT, SIDEBAR_VIEWS, type RailId, type SidebarView } from "./sidebar";
import "../logs/frame.css";

const RAIL_ICONS: Readonly<Record<RailId, IconName>> = {
  sessions: "server", files: "folder", tunnels: "tunnel", batch: "list", logs: "scroll", vault: "lock", ai: "sparkles", settings: "gear",
};

/** The activity rail: sidebar views and the tools that open their own tab or page. */
export function Rail() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { sidebar, policy } = useFrameState();
  useSyncExternalStore(onSettingsDotsChange, settingsDotsVersion);
  // A tool the administrator policy forbids stays on the rail, disabled, with the reason as its tip.
  const batchBlocked = (policy?.batch as { allowed?: unknown } | undefined)?.allowed === false;
  const blockedTip = typeof policy?.message === "string" && policy.message !== "" ? policy.message : t("shell.app.policyBlockedTip");
  const dot = settingsDot();
  const choose = (id: RailId) => {
    if ((SIDEBAR_VIEWS as readonly string[]).includes(id)) store.showSidebar(id as SidebarView);
    else if (id === "batch") void runCommand("tools.batch");
    else if (id === "logs") void runCommand("tools.logs");
    else if (id === "vault") void runCommand("tools.vault");
    else void store.openSettings();
  };
  const button = (id: RailId) => (
    <button
      key={id}
      type="button"
      className={`rail-button${sidebar === id ? " rail-active" : ""}`}
      aria-pressed={(SIDEBAR_VIEWS as readonly string[]).includes(id) ? sidebar === id : undefined}
      aria-label={t(`shell.rail.${id}`)}
      data-tip={id === "batch" && batchBlocked ? blockedTip : t(`shell.rail.${id}`)}
      disabled={id === "batch" && batchBlocked}
      onClick={() => choose(id)}
    >
      <Icon name={RAIL_ICONS[id]} size={20} />
      {id === "settings" && dot && <span className={`rail-dot rail-dot-${dot}`} data-tone={dot} aria-hidden="true" />}
    </button>
  );
  return (
    <nav className="rail" aria-label={t("shell.rail.label")}>
      <div className="rail-top">{RAIL_TOP.map(button)}</div>
      <div className="rail-bottom">{RAIL_BOTTOM.map(button)}</div>
    </nav>
  );
}

/** The sidebar with the view chosen on the rail; its width can be dragged. */
export function Sidebar() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { sidebar, settings } = useFrameState();
  useSyncExternalStore(onSidebarViewsChange, () => (sidebar ? sidebarView(sidebar) : undefined));
  const saved = section(settings, "ui").sidebarWidth;
  const [width, setWidth] = useState<number | null>(null);
  useEffect(() => setWidth(null), [saved]);
  if (!sidebar) return null;
  const View = sidebarView(sidebar);
  const shown = clampSidebarWidth(width ?? (typeof saved === "number" ? saved : SIDEBAR_DEFAULT), window.innerWidth);
  const drag = (event: React.PointerEvent) => {
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = shown;
    const move = (e: PointerEvent) => {
      const next = clampSidebarWidth(startWidth + e.clientX - startX, window.innerWidth);
      setWidth(next);
      store.saveUiLater("sidebarWidth", next);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return (
    <aside className="sidebar" style={{ width: shown }} aria-label={t(`shell.rail.${sidebar}`)}>
      {View ? <View view={sidebar} /> : <p className="empty-state">{t("shell.app.viewMissing")}</p>}
      <div className="sidebar-handle" role="separator" aria-orientation="vertical" onPointerDown={drag} />
    </aside>
  );
}
