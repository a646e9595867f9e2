import { registerBanner } from "../frame/registrations";
import { PolicyBanner } from "./PolicyBanner";

registerBanner("policy", { order: 1, component: PolicyBanner });
