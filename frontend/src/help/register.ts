import { registerTabView } from "../frame/registrations";
import { lazyView } from "../ui/lazyView";

registerTabView("help", lazyView(() => import("./HelpView").then((m) => m.HelpView)));
