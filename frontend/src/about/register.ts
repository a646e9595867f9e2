import { registerAction, registerFrameSlot } from "../frame/registrations";
import { AboutHost } from "./AboutHost";
import { openAbout } from "./open";

registerAction("help.about", () => openAbout());
registerFrameSlot("about", AboutHost);
