import { registerSettingsSection } from "../settings/SettingsContext";
import { PANE_SECTIONS } from "./sections";

for (const [category, groupKey, Component] of PANE_SECTIONS) registerSettingsSection({ category, groupKey, Component });
