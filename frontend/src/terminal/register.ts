import { registerStatusItem, registerTabView } from "../frame/registrations";
import { lazyView } from "../ui/lazyView";
import { NotificationBell } from "./NotificationBell";

// The emulator is a large chunk: it loads when the first terminal tab shows.
registerTabView("terminal", lazyView(() => import("./TerminalView").then((m) => m.TerminalView)));
registerStatusItem("notifications", { order: 3, component: NotificationBell });
