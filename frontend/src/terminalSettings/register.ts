import { registerSettingsSection } from "../settings/SettingsContext";
import { TERMINAL_SECTIONS, TerminalKeysSection } from "./TerminalSettingsSections";

for (const [groupKey, Component] of TERMINAL_SECTIONS) registerSettingsSection({ category: "terminal", groupKey, Component });
registerSettingsSection({ category: "shortcuts", groupKey: "settings.group.terminalKeys", Component: TerminalKeysSection });
