import { createFacade, type Facade } from "./facade";
import { send } from "./request";
import { currentTransport } from "./transport";
import { adoptHarnessTransport } from "./wsTransport";

declare global {
  interface Window {
    varnhelm?: Facade;
  }
}

/** Pressing on these starts no window drag: they handle the pointer themselves. */
const NOT_A_DRAG_HANDLE = "button, a, input, select, textarea, nav, [role=menu], [role=menubar], [role=menuitem], [data-palette-entry]";
const DRAG_THRESHOLD = 4;

function onTitleBar(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const region = target.closest("[data-region=titlebar]");
  if (!region) return false;
  const blocker = target.closest(NOT_A_DRAG_HANDLE);
  return !blocker || !region.contains(blocker);
}

/** A press on the title bar followed by a small move moves the window; a double click maximises it. */
function installTitleBarDrag(win: Window): void {
  let start: { x: number; y: number } | null = null;
  win.addEventListener("mousedown", (event) => {
    start = event.button === 0 && onTitleBar(event.target) ? { x: event.screenX, y: event.screenY } : null;
  });
  win.addEventListener("mousemove", (event) => {
    if (!start) return;
    if ((event.buttons & 1) === 0) {
      start = null;
      return;
    }
    if (Math.abs(event.screenX - start.x) + Math.abs(event.screenY - start.y) < DRAG_THRESHOLD) return;
    start = null;
    currentTransport()
      .invoke("start_drag", { screenX: event.screenX, screenY: event.screenY })
      .catch(() => undefined);
  });
  win.addEventListener("mouseup", () => {
    start = null;
  });
  win.addEventListener("dblclick", (event) => {
    if (event.button === 0 && onTitleBar(event.target)) send("window:control", "maximize");
  });
}

/**
 * Installs `window.varnhelm` once per page inside the desktop window; outside
 * it (a plain browser) nothing is installed.
 */
export function installFacade(win: Window = window): boolean {
  // Only a page that the browser-test harness opened talks over its socket.
  if (!win.varnhelm) adoptHarnessTransport(win.location);
  if (!currentTransport().inFramework() || win.varnhelm) return false;
  // Before any view subscribes: from now on the back end's events may come over the stream.
  currentTransport().openEvents?.();
  win.varnhelm = createFacade();
  installTitleBarDrag(win);
  return true;
}

/** The installed facade, if any. */
export function facade(): Facade | undefined {
  return typeof window === "undefined" ? undefined : window.varnhelm;
}
