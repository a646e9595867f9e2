import { setBackupPatternCheck } from "../settings/edit";
import { backupRuleProblem } from "./model";

setBackupPatternCheck(backupRuleProblem);
