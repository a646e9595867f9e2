import { registerSettingsSection } from "../settings/SettingsContext";
import { AiFeatureSection, AiProvidersSection, AiSentSection, AiShortcutSection } from "./AiSettings";

registerSettingsSection({ category: "ai", groupKey: "settings.group.aiFeature", Component: AiFeatureSection });
registerSettingsSection({ category: "ai", groupKey: "settings.group.aiProviders", Component: AiProvidersSection });
registerSettingsSection({ category: "ai", groupKey: "settings.group.aiSent", Component: AiSentSection });
registerSettingsSection({ category: "ai", groupKey: "settings.category.shortcuts", Component: AiShortcutSection });
