import { registerSettingsSection } from "../settings/SettingsContext";
import { LOGGING_SECTIONS } from "./LoggingSettings";

for (const [groupKey, Component] of LOGGING_SECTIONS) registerSettingsSection({ category: "logging", groupKey, Component });
