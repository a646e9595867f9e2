import { useSyncExternalStore } from "react";
import { useI18n } from "../i18n";
import { onStatusItemsChange, statusItemList, statusItemsVersion } from "./registrations";

/** The window's status bar: the items other areas register, each deciding itself whether it shows. */
export function StatusBar() {
  const { t } = useI18n();
  useSyncExternalStore(onStatusItemsChange, statusItemsVersion);
  const items = statusItemList();
  if (items.length === 0) return null;
  return (
    <footer className="status-bar" aria-label={t("shell.status.label")}>
      {items.map(([id, { component: Item }]) => <Item key={id} />)}
    </footer>
  );
}
