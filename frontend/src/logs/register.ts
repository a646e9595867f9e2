import { registerTabView } from "../frame/registrations";
import { registerSettingsSection } from "../settings/SettingsContext";
import { LOGGING_SECTIONS } from "./LoggingSettings";
import { LogsTab } from "./LogsTab";

registerTabView("logs", LogsTab);
for (const [groupKey, Component] of LOGGING_SECTIONS) registerSettingsSection({ category: "logging", groupKey, Component });
