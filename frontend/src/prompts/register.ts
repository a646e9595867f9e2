import { registerFrameSlot } from "../frame/registrations";
import { PromptHost } from "./PromptHost";

registerFrameSlot("prompts", PromptHost);
