import { useI18n } from "../i18n";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { activeTab } from "../panes/layout";
import { openRecordingsView } from "./actions";
import "./frame.css";

/** The status bar's mark while the active tab's session is recorded; it opens the log viewer. */
export function RecordingStatus() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { layout } = useFrameState();
  if (activeTab(layout)?.recording !== true) return null;
  return (
    <button type="button" className="status-item status-rec" aria-label={t("shell.status.recordingLabel")}
      data-tip={t("shell.status.recordingTitle")} onClick={() => void openRecordingsView(store)}>
      <span className="status-rec-dot" aria-hidden="true" />
      <span>{t("shell.status.recordingText")}</span>
    </button>
  );
}
