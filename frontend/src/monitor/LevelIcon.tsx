import { useI18n } from "../i18n";
import { Icon } from "../ui/Icon";
import type { Level } from "./model";
import "./monitor.css";

export const pct = (n: number) => `${Math.round(n)}%`;

/** The level's icon: a triangle for a warning, an octagon for danger, nothing when all is well. */
export function LevelIcon({ level }: { readonly level: Level }) {
  const { t } = useI18n();
  if (level === "ok") return null;
  return (
    <span className="monitor-level-icon" role="img" aria-label={t(`monitor.item.${level}`)}>
      <Icon name={level === "warn" ? "warning" : "octagon"} size={12} />
    </span>
  );
}
