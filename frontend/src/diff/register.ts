import { registerTabView } from "../frame/registrations";
import { lazyView } from "../ui/lazyView";

registerTabView("diff", lazyView(() => import("./DiffView").then((m) => m.DiffView)));
