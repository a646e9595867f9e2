import { registerFrameSlot, registerStatusItem } from "../frame/registrations";
import { ExtPmPrompts } from "./Prompts";
import { ExtPmStatusItem } from "./StatusItem";

registerStatusItem("extpm", { order: 25, component: ExtPmStatusItem });
registerFrameSlot("extpm", ExtPmPrompts);
