import { registerSidebarView, registerTabView } from "../frame/registrations";
import { lazyView } from "../ui/lazyView";

registerTabView("sftp", lazyView(() => import("./SftpView").then((m) => m.SftpView)));
registerSidebarView("files", lazyView(() => import("./SidePanel").then((m) => m.SidePanel)));
