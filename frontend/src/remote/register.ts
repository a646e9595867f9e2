import { registerTabView } from "../frame/registrations";
import { lazyView } from "../ui/lazyView";
import "./external";

registerTabView("remote", lazyView(() => import("./RemoteView").then((m) => m.RemoteView)));
