import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { pushLayer } from "./layers";

export interface MenuEntry {
  readonly label: string;
  readonly run?: () => void;
  readonly disabled?: boolean;
  /** Why the entry is off, as its tool tip. */
  readonly reason?: string;
  readonly checked?: boolean;
  readonly separatorBefore?: boolean;
  readonly submenu?: readonly MenuEntry[];
  /** The key that does the same, shown at the entry's right edge. */
  readonly shortcut?: string;
}

export interface ContextMenuProps {
  readonly entries: readonly MenuEntry[];
  readonly at: { readonly x: number; readonly y: number };
  readonly onClose: () => void;
  readonly label?: string;
  /** The top of the control the menu drops from: without room below, the menu opens upward from there instead of covering it. */
  readonly anchorTop?: number;
}

const EDGE = 4;

/** Where a menu of that size opened at `at` shows whole inside the window (its top left kept inside first). */
export function insideWindow(at: { x: number; y: number }, size: { width: number; height: number }, win: { w: number; h: number }, anchorTop?: number): { x: number; y: number } {
  const x = Math.max(EDGE, Math.min(at.x, win.w - size.width - EDGE));
  const upward = anchorTop !== undefined && at.y + size.height > win.h - EDGE;
  const y = upward ? Math.max(EDGE, anchorTop - size.height) : Math.max(EDGE, Math.min(at.y, win.h - size.height - EDGE));
  return { x, y };
}

/** A menu at the pointer: a layer that Escape, a click outside or a choice closes. */
export function ContextMenu({ entries, at, onClose, label, anchorTop }: ContextMenuProps) {
  const box = useRef<HTMLUListElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const [opener] = useState(() => document.activeElement);
  useEffect(() => {
    const close = pushLayer(() => onCloseRef.current(), opener, box.current);
    const outside = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) onCloseRef.current();
    };
    window.addEventListener("mousedown", outside, true);
    return () => {
      window.removeEventListener("mousedown", outside, true);
      close();
    };
  }, [opener]);
  // Opened near the window's right or bottom edge, the menu moves in so that it shows whole.
  const [place, setPlace] = useState<{ x: number; y: number }>(at);
  useLayoutEffect(() => {
    const el = box.current;
    if (el) setPlace(insideWindow(at, el.getBoundingClientRect(), { w: window.innerWidth, h: window.innerHeight }, anchorTop));
  }, [at.x, at.y, anchorTop]);
  useLayoutEffect(() => {
    box.current?.querySelector<HTMLElement>("button:not([disabled])")?.focus();
  }, []);
  return (
    <ul
      ref={box}
      role="menu"
      aria-label={label}
      className="menu context-menu"
      style={{ left: place.x, top: place.y }}
      onKeyDown={(e) => moveFocus(e, box.current)}
    >
      <Entries entries={entries} onClose={onClose} />
    </ul>
  );
}

function Entries({ entries, onClose }: { entries: readonly MenuEntry[]; onClose: () => void }) {
  const [openSub, setOpenSub] = useState<number | null>(null);
  return (
    <>
      {entries.map((entry, i) => (
        <li
          key={i}
          role="none"
          className={entry.separatorBefore ? "menu-separated" : undefined}
          data-tip={entry.reason}
          onMouseEnter={() => setOpenSub(entry.submenu ? i : null)}
        >
          <button
            type="button"
            role={entry.checked === undefined ? "menuitem" : "menuitemcheckbox"}
            aria-checked={entry.checked}
            aria-haspopup={entry.submenu ? "menu" : undefined}
            aria-keyshortcuts={entry.shortcut}
            disabled={entry.disabled || (entry.submenu !== undefined && entry.submenu.length === 0)}
            onClick={() => {
              if (entry.submenu) {
                setOpenSub(openSub === i ? null : i);
                return;
              }
              onClose();
              entry.run?.();
            }}
          >
            {entry.label}
            {entry.shortcut && <kbd className="menu-shortcut" aria-hidden="true">{entry.shortcut}</kbd>}
            {entry.submenu && <span aria-hidden="true"> ›</span>}
          </button>
          {entry.submenu && openSub === i && (
            <ul role="menu" className="menu submenu">
              <Entries entries={entry.submenu} onClose={onClose} />
            </ul>
          )}
        </li>
      ))}
    </>
  );
}

function moveFocus(event: React.KeyboardEvent, root: HTMLElement | null): void {
  if (!root || (event.key !== "ArrowDown" && event.key !== "ArrowUp")) return;
  event.preventDefault();
  const items = [...root.querySelectorAll<HTMLElement>("button:not([disabled])")];
  const at = items.indexOf(document.activeElement as HTMLElement);
  const next = event.key === "ArrowDown" ? (at + 1) % items.length : (at - 1 + items.length) % items.length;
  items[next]?.focus();
}
