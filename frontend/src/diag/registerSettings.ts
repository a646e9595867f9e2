import { registerSettingsSection } from "../settings/SettingsContext";
import { DiagnosticsSection } from "./DiagnosticsSettings";

registerSettingsSection({ category: "general", groupKey: "diag.settings.group", Component: DiagnosticsSection });
