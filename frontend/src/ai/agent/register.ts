import { registerStatusItem } from "../../frame/registrations";
import { AgentChip } from "./AgentChip";

registerStatusItem("agent", { order: 7, component: AgentChip });
