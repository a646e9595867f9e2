import { registerSettingsSection } from "../settings/SettingsContext";
import { VaultSettingsSection } from "./VaultSettings";

registerSettingsSection({ category: "security", groupKey: "settings.group.vault", Component: VaultSettingsSection });
