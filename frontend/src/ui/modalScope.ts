/**
 * The part of the page an open modal layer leaves usable. Everything outside
 * the modal and the layers opened over it (a dropdown's list, a context menu)
 * is made inert, so neither the pointer nor the keyboard reaches what is
 * behind; Tab and Shift+Tab cycle through the modal's own controls. Message
 * regions (live, alert and status ones) stay live: a notice's action is still
 * there to press.
 */

const TABBABLE = 'a[href], button, input, select, textarea, summary, [tabindex], [contenteditable=""], [contenteditable="true"]';
const LEFT_LIVE = "[aria-live], [role=alert], [role=status]";

let free: readonly Element[] = [];
let path = new Set<Element>();
const madeInert = new Set<HTMLElement>();
let observer: MutationObserver | null = null;

/** The controls Tab stops at inside `scope`, in document order. */
export function tabStops(scope: Element): HTMLElement[] {
  const all = [...scope.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) =>
    el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && el.closest("[inert]") === null && el.getClientRects().length > 0);
  // A radio group is one stop: its checked button, or its first one.
  return all.filter((el) => {
    if (!(el instanceof HTMLInputElement) || el.type !== "radio" || el.name === "" || el.checked) return true;
    const group = all.filter((o) => o instanceof HTMLInputElement && o.type === "radio" && o.name === el.name && o.form === el.form);
    return !group.some((o) => (o as HTMLInputElement).checked) && group[0] === el;
  });
}

/** The elements to make inert so that only `roots` (and what they hold) stay usable. */
function outside(roots: readonly Element[]): { inert: HTMLElement[]; path: Set<Element> } {
  const onPath = new Set<Element>();
  for (const root of roots) for (let e: Element | null = root; e && e !== document.body; e = e.parentElement) onPath.add(e);
  const inert: HTMLElement[] = [];
  const walk = (parent: Element) => {
    for (const child of parent.children) {
      if (roots.includes(child)) continue;
      if (onPath.has(child)) walk(child);
      else if (child instanceof HTMLElement && !child.matches(LEFT_LIVE)) inert.push(child);
    }
  };
  walk(document.body);
  onPath.add(document.body);
  return { inert, path: onPath };
}

function apply(): void {
  // A modal that is gone holds nothing, whatever was opened over it.
  const roots = free[0]?.isConnected ? free.filter((root) => root.isConnected) : [];
  const next = roots.length > 0 ? outside(roots) : { inert: [], path: new Set<Element>() };
  path = next.path;
  const wanted = new Set(next.inert);
  for (const el of madeInert) {
    if (!wanted.has(el)) {
      el.inert = false;
      madeInert.delete(el);
    }
  }
  for (const el of wanted) {
    if (el.inert) continue;
    el.inert = true;
    madeInert.add(el);
  }
}

/** Tab and Shift+Tab that no control inside handled move to the modal's next or previous stop, wrapping at its ends. */
function onTab(event: KeyboardEvent): void {
  const scope = free[0];
  if (event.key !== "Tab" || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey || !scope) return;
  const active = document.activeElement;
  // A layer over the modal (a menu, a list) has its own keys.
  if (active && free.slice(1).some((layer) => layer.contains(active))) return;
  const stops = tabStops(scope);
  event.preventDefault();
  if (stops.length === 0) {
    if (scope instanceof HTMLElement) scope.focus();
    return;
  }
  const from = active && scope.contains(active) ? active : null;
  const after = (el: Element) => from !== null && (from.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0 && !el.contains(from);
  const before = (el: Element) => from !== null && (from.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING) !== 0 && !el.contains(from);
  const target = event.shiftKey
    ? [...stops].reverse().find(before) ?? stops[stops.length - 1]!
    : stops.find(after) ?? stops[0]!;
  target.focus();
}

/**
 * Lets go at once of a modal whose element is already gone: a view that
 * moves the focus in the same render that removed a dialog is not kept out
 * by it until the layer itself closes.
 */
export function releaseRemoved(): void {
  if (free.some((root) => !root.isConnected)) apply();
}

/** Whether `el` lies behind the open modal: a view's own window-wide keys leave it alone then. */
export function behindModal(el: Element | null): boolean {
  return el !== null && free.length > 0 && !free.some((root) => root.contains(el));
}

/**
 * Keeps the page usable only inside `roots`: the first is the modal whose
 * controls Tab cycles through, the others layers opened over it. An empty
 * list gives the whole page back.
 */
export function holdWithin(roots: readonly Element[]): void {
  const wasHeld = free.length > 0;
  free = roots;
  apply();
  if (roots.length > 0 && !wasHeld) {
    // Whatever the page adds beside the modal's ancestors while it is open (a view that renders late) is behind it too.
    observer = new MutationObserver((records) => {
      if (records.some((r) => path.has(r.target as Element))) apply();
    });
    observer.observe(document.body, { childList: true, subtree: true });
    window.addEventListener("keydown", onTab);
  } else if (roots.length === 0 && wasHeld) {
    observer?.disconnect();
    observer = null;
    window.removeEventListener("keydown", onTab);
  }
}
