import { registerSettingsSection } from "../settings/SettingsContext";
import { McpSection } from "./McpSettings";

registerSettingsSection({ category: "ai", groupKey: "settings.group.aiMcp", Component: McpSection });
