/**
 * The open layers of the window (dialogs, menus, the palette). Escape closes
 * only the layer opened last; an element marked `data-esc-own` handles Escape
 * itself. A closing layer gives the focus back to where it was.
 */

interface Layer {
  readonly close: () => void;
  readonly returnFocus: Element | null;
}

const stack: Layer[] = [];

/**
 * Registers an open layer; the returned function removes it and gives the
 * focus back to `returnFocus` (by default the element focused now; a layer
 * that focuses itself on mount passes what it captured before).
 */
export function pushLayer(close: () => void, returnFocus: Element | null = document.activeElement): () => void {
  const layer: Layer = { close, returnFocus };
  stack.push(layer);
  return () => {
    const at = stack.indexOf(layer);
    if (at < 0) return;
    stack.splice(at, 1);
    const target = layer.returnFocus;
    if (target instanceof HTMLElement && target.isConnected) target.focus();
  };
}

export function openLayerCount(): number {
  return stack.length;
}

/** The one Escape listener, in the capture phase. */
export function installEscapeHandler(win: Window = window): () => void {
  const listener = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || stack.length === 0) return;
    const target = event.target;
    if (target instanceof Element && target.closest("[data-esc-own]")) return;
    event.preventDefault();
    event.stopPropagation();
    stack[stack.length - 1]!.close();
  };
  win.addEventListener("keydown", listener, true);
  return () => win.removeEventListener("keydown", listener, true);
}
