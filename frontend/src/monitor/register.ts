import { registerStatusItem } from "../frame/registrations";
import { PowerStatusItem } from "./PowerItem";
import { ResourceStatusItem } from "./ResourceItem";

registerStatusItem("monitor", { order: 5, component: ResourceStatusItem });
registerStatusItem("power", { order: 30, component: PowerStatusItem });
