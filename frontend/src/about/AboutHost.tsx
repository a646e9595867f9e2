import { useFrameStore } from "../frame/FrameContext";
import { lazyView } from "../ui/lazyView";
import { closeAbout, useAboutOpen } from "./open";

const AboutDialog = lazyView(() => import("./AboutDialog").then((m) => m.AboutDialog), null);

/** The window's About dialog while it is open; closing it discards what it loaded. */
export function AboutHost() {
  const { api } = useFrameStore();
  const open = useAboutOpen();
  return open && api ? <AboutDialog api={api} onClose={closeAbout} /> : null;
}
