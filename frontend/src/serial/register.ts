import { registerFrameSlot, registerStatusItem } from "../frame/registrations";
import { SerialHost } from "./SerialDialogs";
import { SerialStatus } from "./SerialStatus";

registerFrameSlot("serial", SerialHost);
registerStatusItem("serial", { order: 15, component: SerialStatus });
