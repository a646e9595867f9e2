import { registerAction } from "../frame/registrations";
import { registerSettingsSection } from "../settings/SettingsContext";
import { DiagnosticsSection } from "./DiagnosticsSettings";
import { openDiagExport } from "./exportDialogOpen";

registerAction("help.diagExport", () => openDiagExport());
registerSettingsSection({ category: "general", groupKey: "diag.settings.group", Component: DiagnosticsSection });
