import { registerFrameSlot } from "../frame/registrations";
import { registerSettingsSection } from "../settings/SettingsContext";
import { VaultHost } from "./VaultHost";
import { VaultSettingsSection } from "./VaultSettings";

registerFrameSlot("vault", VaultHost);
registerSettingsSection({ category: "security", groupKey: "settings.group.vault", Component: VaultSettingsSection });
