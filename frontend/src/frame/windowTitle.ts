import { activeTab, duplicateNumbers, shownTitle, type PaneLayout } from "../panes/layout";

export const PRODUCT_NAME = "Varnhelm";

/** The window title: the product, then the active tab's shown title and how many other tabs there are. */
export function windowTitle(layout: PaneLayout): string {
  const active = activeTab(layout);
  if (!active) return PRODUCT_NAME;
  const title = shownTitle(active.title, duplicateNumbers(layout.tabs).get(active.id)).trim();
  if (title === "") return PRODUCT_NAME;
  const others = layout.tabs.length - 1;
  return `${PRODUCT_NAME} — ${title}${others > 0 ? ` (+${others})` : ""}`;
}
