import { setBackupPatternCheck } from "../settings/edit";
import { registerSettingsSection } from "../settings/SettingsContext";
import { backupRuleProblem } from "./model";
import { PANE_SECTIONS } from "./sections";

for (const [category, groupKey, Component] of PANE_SECTIONS) registerSettingsSection({ category, groupKey, Component });
setBackupPatternCheck(backupRuleProblem);
