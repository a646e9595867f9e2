import { registerTabView } from "../frame/registrations";
import { lazyView } from "../ui/lazyView";

registerTabView("batch", lazyView(() => import("./BatchView").then((m) => m.BatchView)));
