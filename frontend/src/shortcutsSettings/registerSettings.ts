import { registerSettingsSection } from "../settings/SettingsContext";
import { AppShortcutsSection } from "./AppShortcutsSection";

registerSettingsSection({ category: "shortcuts", groupKey: "settings.group.appShortcuts", Component: AppShortcutsSection });
