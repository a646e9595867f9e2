import { useFrameStore } from "../frame/FrameContext";
import { AboutDialog } from "./AboutDialog";
import { closeAbout, useAboutOpen } from "./open";

/** The window's About dialog while it is open; closing it discards what it loaded. */
export function AboutHost() {
  const { api } = useFrameStore();
  const open = useAboutOpen();
  return open && api ? <AboutDialog api={api} onClose={closeAbout} /> : null;
}
