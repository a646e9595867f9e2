import { registerBanner, registerSidebarView } from "../frame/registrations";
import { lazyView } from "../ui/lazyView";
import { AiHost } from "./AiHost";

registerSidebarView("ai", lazyView(() => import("./AiPanel").then((m) => m.AiPanel)));
registerBanner("aiHost", { order: 90, component: AiHost });
