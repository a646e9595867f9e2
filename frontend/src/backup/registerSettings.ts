import { registerSettingsSection } from "../settings/SettingsContext";
import { ExportSection, ImportSection, UndoSection } from "./BackupSettings";

registerSettingsSection({ category: "backup", groupKey: "backup.backupSettings.exportGroup", Component: ExportSection });
registerSettingsSection({ category: "backup", groupKey: "backup.backupSettings.importGroup", Component: ImportSection });
registerSettingsSection({ category: "backup", groupKey: "backup.backupSettings.undoGroup", Component: UndoSection });
