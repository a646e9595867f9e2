import { useI18n } from "../i18n";
import { useFrameStore } from "../frame/FrameContext";
import { Icon } from "../ui/Icon";
import { usePowerStatus } from "./power";

/** Shown while the computer is kept awake; a click opens the sleep setting. */
export function PowerStatusItem() {
  const { t } = useI18n();
  const frame = useFrameStore();
  const status = usePowerStatus(frame.api);
  if (!status?.on) return null;
  return (
    <button type="button" className="status-item status-power" data-tip={t("shell.status.powerTitle", { sessions: status.sessions, transfers: status.transfers })}
      onClick={() => void frame.openSettings({ category: "security", row: "session.preventSleep" })}>
      <Icon name="bolt" size={14} />
      <span>{t("shell.status.powerOn")}</span>
    </button>
  );
}
