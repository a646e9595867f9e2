import { registerSettingsSection } from "../settings/SettingsContext";
import { ExtPmOptionsSection, ExtPmProfilesSection } from "./Settings";

registerSettingsSection({ category: "extpm", groupKey: "settings.group.profiles", Component: ExtPmProfilesSection });
registerSettingsSection({ category: "extpm", groupKey: "settings.group.lockAndKeep", Component: ExtPmOptionsSection });
