import { registerAction } from "../frame/registrations";
import { openDiagExport } from "./exportDialogOpen";

registerAction("help.diagExport", () => openDiagExport());
