import { registerFrameSlot, registerTabView } from "../frame/registrations";
import { lazyView } from "../ui/lazyView";
import { BackupHost } from "./BackupHost";

registerFrameSlot("backup", BackupHost);
registerTabView("import", lazyView(() => import("./ImportView").then((m) => m.ImportView)));
