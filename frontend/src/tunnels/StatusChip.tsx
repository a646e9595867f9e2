import { useI18n } from "../i18n";
import { useFrameStore } from "../frame/FrameContext";
import { Icon } from "../ui/Icon";
import { chipCounts, chipTitle } from "./model";
import { useWindowTunnels } from "./windowTunnels";
import "./tunnels.css";

/** The status bar's tunnel chip: shown while any tunnel is open, warning while one needs attention. */
export function TunnelStatusChip() {
  const { t } = useI18n();
  const frame = useFrameStore();
  const { snapshot } = useWindowTunnels();
  const counts = chipCounts(snapshot.list);
  if (counts.open === 0) return null;
  const text = t("tunnel.tunnelModel.statusText", { open: counts.open });
  return (
    <button type="button" className={`status-item tunnel-chip${counts.attention > 0 ? " status-warn" : ""}`}
      aria-label={t("shell.status.tunnelsOpen", { text })} data-tip={chipTitle(counts)} onClick={() => frame.showSidebar("tunnels")}>
      <Icon name="tunnel" size={14} />
      <span>{text}</span>
    </button>
  );
}
