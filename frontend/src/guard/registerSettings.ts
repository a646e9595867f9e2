import { registerSettingsSection } from "../settings/SettingsContext";
import { GuardExceptionsCard, GuardMainCard, GuardRulesCard, GuardTableCard } from "./GuardSettings";

registerSettingsSection({ category: "security", groupKey: "guard.settings.title", Component: GuardMainCard });
registerSettingsSection({ category: "security", groupKey: "guard.settings.gradeActionsTitle", Component: GuardTableCard });
registerSettingsSection({ category: "security", groupKey: "guard.settings.rulesTitle", Component: GuardRulesCard });
registerSettingsSection({ category: "security", groupKey: "guard.settings.exceptionsTitle", Component: GuardExceptionsCard });
