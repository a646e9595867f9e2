import { registerAction, registerFrameSlot } from "../frame/registrations";
import { KnownHostsHost } from "./KnownHostsHost";
import { openKnownHosts } from "./open";

registerAction("tools.hostKeys", () => openKnownHosts());
registerFrameSlot("knownHosts", KnownHostsHost);
