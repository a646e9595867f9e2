import { registerSidebarView, registerStatusItem } from "../frame/registrations";
import { TunnelPanel } from "./TunnelPanel";
import { TunnelStatusChip } from "./StatusChip";

registerSidebarView("tunnels", TunnelPanel);
registerStatusItem("tunnels", { order: 20, component: TunnelStatusChip });
