import { useEffect } from "react";
import { openAbout } from "../about/open";
import { useFrameStore } from "../frame/FrameContext";
import { registerAction } from "../frame/registrations";
import { UpdateBanner } from "./UpdateBanner";

/** The banner, and the "Check for updates" command, which checks and opens the About dialog with the panel. */
export function UpdatesHost() {
  const { api } = useFrameStore();
  useEffect(() => registerAction("help.update", () => {
    // A failed check still reaches the panel through the status events.
    api?.updates.check().catch(() => undefined);
    openAbout();
  }), [api]);
  return <UpdateBanner />;
}
