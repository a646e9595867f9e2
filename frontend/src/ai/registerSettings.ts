import { registerSettingsSection } from "../settings/SettingsContext";
import { AiFeatureSection, AiProvidersSection, AiSentSection, AiShortcutSection } from "./AiSettings";
import { AgentSettingsSection } from "./agent/AgentSettings";

registerSettingsSection({ category: "ai", groupKey: "settings.group.aiFeature", Component: AiFeatureSection });
registerSettingsSection({ category: "ai", groupKey: "settings.group.aiProviders", Component: AiProvidersSection });
registerSettingsSection({ category: "ai", groupKey: "settings.group.aiSent", Component: AiSentSection });
registerSettingsSection({ category: "ai", groupKey: "settings.category.shortcuts", Component: AiShortcutSection });
registerSettingsSection({ category: "ai", groupKey: "settings.group.aiAgent", Component: AgentSettingsSection });
