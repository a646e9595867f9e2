import { registerFrameSlot } from "../frame/registrations";
import { LocalHost } from "./CliStartDialog";

registerFrameSlot("localShell", LocalHost);
