/**
 * The window's one tool tip. An element names its tip with `data-tip`; the
 * tip shows, after a short wait, for the element under the pointer or with
 * the keyboard's focus. No element carries `title`: the web engine's own tip
 * opens over menus, dialogs and toasts and stays even after the attribute is
 * gone.
 *
 * The tip sits above ordinary content and under menus, dialogs and toasts; it
 * shows for an element inside an open menu or dialog only when that is the
 * layer on top, and then just above that layer.
 */
import "./tips.css";

/** How long the pointer or the focus rests on an element before its tip shows. */
export const TIP_DELAY_MS = 500;

/** The open layers a tip must not cover; a toast opening also takes the tip away. */
const BLOCKERS = '[role="menu"], [data-modal], [aria-modal="true"]';
const COVERS = `${BLOCKERS}, .toast`;
/** The tip's stacking level over ordinary content (menus, dialogs and toasts are higher). */
const BASE_Z = 30;
const EDGE = 4;
const GAP = 6;
/** Below the pointer by about the height of its arrow. */
const BELOW_POINTER = 20;
/**
 * The keys that move the focus on purpose. Only after these does a focused
 * element show its tip: the focus a closing dialog, a palette's choice or a
 * program in a terminal hands back after typing is not the user's pick, and
 * its tip would stay wherever the pointer goes.
 */
const FOCUS_KEYS = new Set(["Tab", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown", "F6"]);

export interface Point {
  readonly x: number;
  readonly y: number;
}
interface Box {
  readonly left: number;
  readonly top: number;
  readonly right: number;
  readonly bottom: number;
}

/**
 * Where a tip of `size` goes: below the pointer (or below the element, for the
 * keyboard), above it when there is no room below, and moved in to show whole.
 */
export function tipPlace(anchor: Box, size: { width: number; height: number }, win: { w: number; h: number }, pointer: Point | null): Point {
  const x = pointer ? pointer.x : anchor.left;
  const below = pointer ? pointer.y + BELOW_POINTER : anchor.bottom + GAP;
  const above = (pointer ? pointer.y : anchor.top) - GAP - size.height;
  const y = below + size.height <= win.h - EDGE || above < EDGE ? below : above;
  return {
    x: Math.max(EDGE, Math.min(x, win.w - size.width - EDGE)),
    y: Math.max(EDGE, Math.min(y, win.h - size.height - EDGE)),
  };
}

/** The element whose tip applies at `node`. */
function tipOwner(node: EventTarget | null): HTMLElement | null {
  const el = node instanceof Element ? node.closest<HTMLElement>("[data-tip]") : null;
  return el && (el.dataset.tip ?? "") !== "" ? el : null;
}

/** The open layer on top (the last in the document), or null with none open. */
function topLayer(doc: Document): Element | null {
  const all = doc.querySelectorAll(BLOCKERS);
  return all.length > 0 ? all[all.length - 1]! : null;
}

/** A tip may show for `el` when no menu or dialog is open, or it is inside the one on top. */
function mayShow(el: HTMLElement): boolean {
  const top = topLayer(el.ownerDocument);
  return top === null || top.contains(el);
}

/** Just above the stacking level the element is drawn in, and never under ordinary content's tips. */
function levelFor(el: HTMLElement): number {
  const view = el.ownerDocument.defaultView;
  let level = 0;
  for (let at: Element | null = el; at && view; at = at.parentElement) {
    const z = Number.parseInt(view.getComputedStyle(at).zIndex, 10);
    if (!Number.isNaN(z)) level = z;
  }
  return Math.max(BASE_Z, level + 1);
}

/** Starts the tip layer in `doc`; the returned function removes it. */
export function installTips(doc: Document = document): () => void {
  const win = doc.defaultView!;
  const tip = doc.createElement("div");
  tip.className = "app-tip";
  tip.id = "app-tip";
  tip.setAttribute("role", "tooltip");
  tip.hidden = true;
  doc.body.appendChild(tip);

  let anchor: HTMLElement | null = null;
  let shown = false;
  /** Placed by the pointer rather than by the focused element. */
  let byPointer = false;
  let described = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  /** Put away by a click or Escape: no tip again until the pointer or focus moves on. */
  let dismissed: HTMLElement | null = null;
  let keyboard = false;
  let pointer: Point = { x: 0, y: 0 };

  const observer = new MutationObserver((records) => {
    if (!anchor) return;
    if (!anchor.isConnected || tipOwner(anchor) !== anchor) return hide();
    for (const r of records) {
      for (const node of r.addedNodes) {
        if (!(node instanceof Element) || node.contains(anchor)) continue;
        if (node.matches(COVERS) || node.querySelector(COVERS)) return hide();
      }
    }
    // Only a changed text is written: writing the tip is itself a change of the page this observes.
    const text = anchor.dataset.tip ?? "";
    if (shown && tip.textContent !== text) tip.textContent = text;
  });

  function hide(): void {
    clearTimeout(timer);
    observer.disconnect();
    if (anchor && described) anchor.removeAttribute("aria-describedby");
    anchor = null;
    shown = false;
    described = false;
    tip.hidden = true;
  }

  function show(): void {
    const el = anchor;
    if (!el || !el.isConnected || !mayShow(el)) return hide();
    tip.textContent = el.dataset.tip ?? "";
    tip.style.zIndex = String(levelFor(el));
    // Measured at the window's corner, where its width is not cut by the place of the last tip.
    tip.style.left = "0px";
    tip.style.top = "0px";
    tip.hidden = false;
    const size = tip.getBoundingClientRect();
    const at = tipPlace(el.getBoundingClientRect(), size, { w: win.innerWidth, h: win.innerHeight }, byPointer ? pointer : null);
    tip.style.left = `${at.x}px`;
    tip.style.top = `${at.y}px`;
    shown = true;
    if (!el.hasAttribute("aria-describedby")) {
      el.setAttribute("aria-describedby", tip.id);
      described = true;
    }
  }

  function schedule(el: HTMLElement, fromPointer: boolean): void {
    hide();
    if (el === dismissed || !mayShow(el)) return;
    anchor = el;
    byPointer = fromPointer;
    observer.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["data-tip"] });
    timer = setTimeout(show, TIP_DELAY_MS);
  }

  function dismiss(): void {
    dismissed = anchor;
    hide();
  }

  const listeners: [EventTarget, string, (e: Event) => void][] = [
    [doc, "pointerover", (e) => {
      const el = tipOwner(e.target);
      if (el !== dismissed) dismissed = null;
      if (el === anchor) return;
      if (el) schedule(el, true);
      else hide();
    }],
    [doc, "pointermove", (e) => {
      const p = e as PointerEvent;
      pointer = { x: p.clientX, y: p.clientY };
    }],
    [doc, "pointerout", (e) => {
      if ((e as PointerEvent).relatedTarget === null) {
        dismissed = null;
        hide();
      }
    }],
    [doc, "pointerdown", () => {
      keyboard = false;
      dismiss();
    }],
    [doc, "keydown", (e) => {
      const key = (e as KeyboardEvent).key;
      keyboard = FOCUS_KEYS.has(key);
      if (key === "Escape") dismiss();
    }],
    [doc, "focusin", (e) => {
      const el = tipOwner(e.target);
      if (el !== dismissed) dismissed = null;
      if (el && el === anchor) return;
      if (el && keyboard) schedule(el, false);
      else if (anchor && !byPointer) hide();
    }],
    [doc, "focusout", (e) => {
      const next = (e as FocusEvent).relatedTarget;
      if (anchor && !byPointer && !(next instanceof Node && anchor.contains(next))) hide();
    }],
    // Only a scroll that moves the element: a terminal scrolling its output elsewhere leaves the tip be.
    [doc, "scroll", (e) => {
      if (anchor && (e.target === doc || (e.target instanceof Node && e.target.contains(anchor)))) hide();
    }],
    // The window's own blur, not an element's passing by in the capture phase.
    [win, "blur", (e) => {
      if (!(e.target instanceof Node)) hide();
    }],
  ];
  for (const [target, type, fn] of listeners) target.addEventListener(type, fn, true);
  return () => {
    for (const [target, type, fn] of listeners) target.removeEventListener(type, fn, true);
    hide();
    tip.remove();
  };
}
