import { registerFrameSlot } from "../frame/registrations";
import { VaultHost } from "./VaultHost";

registerFrameSlot("vault", VaultHost);
