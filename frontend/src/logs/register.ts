import { registerBanner, registerStatusItem, registerTabView } from "../frame/registrations";
import { lazyView } from "../ui/lazyView";
import { LogsHost } from "./LogsHost";
import { RecordingStatus } from "./RecordingStatus";

registerTabView("logs", lazyView(() => import("./LogsTab").then((m) => m.LogsTab)));
registerTabView("player", lazyView(() => import("./PlayerTab").then((m) => m.PlayerTab)));
registerBanner("logs", { order: 2, component: LogsHost });
registerStatusItem("recording", { order: 1, component: RecordingStatus });
