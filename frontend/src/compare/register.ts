import { registerTabView } from "../frame/registrations";
import { lazyView } from "../ui/lazyView";

registerTabView("compare", lazyView(() => import("./CompareView").then((m) => m.CompareView)));
