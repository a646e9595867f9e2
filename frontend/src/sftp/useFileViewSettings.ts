import { useFrameState } from "../frame/FrameContext";
import { section } from "../settings/edit";

/**
 * The settings a file view reads: the ui section, the transfers' conflict
 * policy and backup name pattern, and what a double click on a file does.
 */
export function useFileViewSettings() {
  const { settings } = useFrameState();
  const ui = section(settings, "ui");
  return {
    ui,
    defaultPolicy: typeof settings?.transferConflictDefault === "string" ? settings.transferConflictDefault : "ask",
    backupPattern: typeof settings?.transferBackupPattern === "string" ? settings.transferBackupPattern : undefined,
    dblAction: typeof ui.doubleClickAction === "string" ? ui.doubleClickAction : "open",
  };
}
