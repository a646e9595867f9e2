import { registerAboutUpdatePanel } from "../about/open";
import { registerFrameSlot } from "../frame/registrations";
import { UpdatesHost } from "./UpdatesHost";
import { UpdatePanel } from "./UpdatePanel";

registerAboutUpdatePanel(UpdatePanel);
registerFrameSlot("updateBanner", UpdatesHost);
