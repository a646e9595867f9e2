import { registerFrameSlot } from "../frame/registrations";
import { AuthNotices } from "./AuthNotices";

registerFrameSlot("authNotices", AuthNotices);
