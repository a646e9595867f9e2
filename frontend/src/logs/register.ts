import { registerTabView } from "../frame/registrations";
import { lazyView } from "../ui/lazyView";

registerTabView("logs", lazyView(() => import("./LogsTab").then((m) => m.LogsTab)));
