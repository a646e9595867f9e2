import { registerBanner, registerFrameSlot } from "../frame/registrations";
import { PromptHost } from "./PromptHost";
import { SaveStripBanner } from "./SaveOffer";

registerFrameSlot("prompts", PromptHost);
registerBanner("saveOffer", { order: 50, component: SaveStripBanner });
