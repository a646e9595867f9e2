import { registerSettingsSection } from "../settings/SettingsContext";
import { CheckNowSection, UpdateSettingsSection } from "./UpdateSettings";

registerSettingsSection({ category: "updates", groupKey: "settings.group.updates", Component: UpdateSettingsSection });
registerSettingsSection({ category: "updates", groupKey: "settings.group.checkNow", Component: CheckNowSection });
