import { registerFrameSlot, registerStatusItem, registerTabView } from "../frame/registrations";
import { lazyView } from "../ui/lazyView";
import { LogsHost } from "./LogsHost";
import { RecordingStatus } from "./RecordingStatus";

registerTabView("logs", lazyView(() => import("./LogsTab").then((m) => m.LogsTab)));
registerTabView("player", lazyView(() => import("./PlayerTab").then((m) => m.PlayerTab)));
registerFrameSlot("banners", LogsHost);
registerStatusItem("recording", { order: 1, component: RecordingStatus });
