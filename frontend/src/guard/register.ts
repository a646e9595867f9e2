import { registerBanner, registerStatusItem } from "../frame/registrations";
import { GuardChip } from "./GuardChip";
import { GuardNotice } from "./GuardNotice";

registerStatusItem("guard", { order: 5, component: GuardChip });
registerBanner("guardNotice", { order: 3, component: GuardNotice });
