/** The rail's entries: views of the sidebar, or tools that open a tab or page. */
export const RAIL_TOP = ["sessions", "files", "tunnels", "batch", "logs", "vault"] as const;
export const RAIL_BOTTOM = ["ai", "settings"] as const;
export type RailId = (typeof RAIL_TOP)[number] | (typeof RAIL_BOTTOM)[number];
export type SidebarView = "sessions" | "files" | "tunnels" | "ai";

export const SIDEBAR_VIEWS: readonly RailId[] = ["sessions", "files", "tunnels", "ai"];

export const SIDEBAR_MIN = 200;
export const SIDEBAR_MAX = 480;
export const SIDEBAR_DEFAULT = 260;

/** The sidebar width kept between 200 pixels and 40 % of the window, never above 480. */
export function clampSidebarWidth(width: number, windowWidth: number): number {
  const max = Math.max(SIDEBAR_MIN, Math.min(SIDEBAR_MAX, windowWidth * 0.4));
  return Math.round(Math.min(max, Math.max(SIDEBAR_MIN, width)));
}
