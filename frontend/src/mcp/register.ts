import { registerFrameSlot, registerStatusItem } from "../frame/registrations";
import { McpChip, RequestsBadge } from "./McpChips";

registerFrameSlot("titleBarBadge", RequestsBadge);
registerStatusItem("mcp", { order: 6, component: McpChip });
