/**
 * The open layers of the window (dialogs, menus, the palette). Escape closes
 * only the layer opened last; an element marked `data-esc-own` handles Escape
 * itself. A closing layer gives the focus back to where it was, once the keys
 * held are released, unless the focus went on to something else meanwhile;
 * when that element is gone or can no longer take the focus, to the layer
 * under it, and after the last layer to the active view.
 */
import { afterKeys } from "./keysHeld";
import { holdWithin, tabStops } from "./modalScope";

interface Layer {
  readonly close: () => void;
  readonly returnFocus: Element | null;
  readonly root: Element | null;
  /** While open, the page behind it is inert and Tab stays inside it. */
  readonly modal: boolean;
}

const stack: Layer[] = [];
let fallback: (() => void) | null = null;

/**
 * Where the keyboard goes when the last layer closes and there is nothing to
 * give it back to (the strip that opened a chain of dialogs went away, or
 * nothing had it): the frame hands it to the active view. Returns the function that removes it.
 */
export function setFocusFallback(handler: () => void): () => void {
  fallback = handler;
  return () => {
    if (fallback === handler) fallback = null;
  };
}
let lastClosed: { readonly root: Element; readonly returnFocus: Element | null } | null = null;

/*
 * Where the keyboard was before the last pointer press. A press on a button
 * of the window's frame (the activity rail, a tool bar) moves the focus to
 * that button, which is not where the user works: a layer it opens gives the
 * keyboard back to where it was before the press. A key press forgets it.
 */
let pressed: { readonly before: Element | null; readonly on: EventTarget | null } | null = null;
if (typeof window !== "undefined") {
  window.addEventListener("pointerdown", (e) => {
    pressed = { before: document.activeElement, on: e.target };
  }, true);
  window.addEventListener("keydown", () => {
    pressed = null;
  }, true);
}

/** The page is usable only inside the newest modal layer and the layers opened over it. */
function holdForStack(): void {
  let top = -1;
  stack.forEach((layer, i) => {
    if (layer.modal && layer.root) top = i;
  });
  holdWithin(top < 0 ? [] : stack.slice(top).flatMap((layer) => (layer.root ? [layer.root] : [])));
}

const inLayer = (element: Element) => stack.some((layer) => layer.root?.contains(element) === true);

/** The element the keyboard goes back to for a layer opened from `opener`. */
function workingFocus(opener: Element | null): Element | null {
  if (!opener || !pressed || !(pressed.on instanceof Node) || !opener.contains(pressed.on) || inLayer(opener)) return opener;
  const before = pressed.before;
  if (!before || before === opener || before === document.body || !before.isConnected || inLayer(before)) return opener;
  return before;
}

/**
 * Gives the keyboard to an open layer: its first control (past a dialog's
 * close button), else its own element when it takes focus. The box itself
 * would leave typed text nowhere.
 */
function focusInto(layer: Layer): void {
  const root = layer.root;
  if (!(root instanceof HTMLElement)) return;
  const stops = tabStops(root);
  const first = stops.find((el) => !el.classList.contains("dialog-close")) ?? stops[0];
  if (first) first.focus();
  else if (root.hasAttribute("tabindex")) root.focus();
}

/** The focus is nowhere, or still in the closing layer. */
function focusLeft(layer: Element | null): boolean {
  const now = document.activeElement;
  return now === null || now === document.body || !now.isConnected || (layer?.contains(now) ?? false);
}

/**
 * Registers an open layer; the returned function removes it and gives the
 * focus back to `returnFocus` (by default the element focused now; a layer
 * that focuses itself on mount passes what it captured before). `root` is
 * the layer's element: focus inside it, or lost with it, goes back; focus a
 * newer layer took stays there. A `modal` layer holds the pointer and the
 * keyboard until it closes.
 */
export function pushLayer(
  close: () => void,
  returnFocus: Element | null = document.activeElement,
  root: Element | null = null,
  modal = false,
): () => void {
  // Opened from a layer that just closed (a menu's item): the focus goes back where that layer's would have.
  const inherited = returnFocus && !returnFocus.isConnected && lastClosed?.root.contains(returnFocus) ? lastClosed.returnFocus : workingFocus(returnFocus);
  const layer: Layer = { close, returnFocus: inherited, root, modal };
  stack.push(layer);
  holdForStack();
  return () => {
    const at = stack.indexOf(layer);
    if (at < 0) return;
    stack.splice(at, 1);
    holdForStack();
    if (layer.root) lastClosed = { root: layer.root, returnFocus: layer.returnFocus };
    const target = layer.returnFocus;
    if (!focusLeft(layer.root)) return;
    afterKeys(() => {
      if (!focusLeft(layer.root)) return;
      if (target instanceof HTMLElement && target.isConnected && target !== document.body) {
        target.focus();
        // A button the layer's action disabled (Delete with nothing left to delete) takes no focus.
        if (document.activeElement === target) return;
      }
      if (stack.length > 0) focusInto(stack[stack.length - 1]!);
      else fallback?.();
    });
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
