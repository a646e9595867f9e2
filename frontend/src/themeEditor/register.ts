import { registerTabView } from "../frame/registrations";
import { lazyView } from "../ui/lazyView";

registerTabView("theme", lazyView(() => import("./ThemeTab").then((m) => m.ThemeTab)));
