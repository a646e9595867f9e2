/*
 * A single choice from a list, drawn in the theme: a button that shows the
 * chosen label and opens a list box under it. The engine's own select opens
 * a popup of the toolkit that no style sheet reaches. The keyboard stays on
 * the button throughout (the list's current option is its active
 * descendant): arrows, Home/End, Page keys and typed letters move in the
 * list, Enter or Space chooses, Escape and Tab close it.
 */
import { isValidElement, useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { pushLayer } from "./layers";
import "./dropdown.css";

export interface DropdownOption {
  readonly value: string;
  readonly label: ReactNode;
  readonly disabled?: boolean;
}

export interface DropdownProps {
  readonly value: string;
  readonly options: readonly DropdownOption[];
  readonly onChange: (value: string) => void;
  readonly "aria-label"?: string;
  readonly id?: string;
  readonly disabled?: boolean;
  readonly className?: string;
  readonly "data-tip"?: string;
}

const PAGE = 10;
// Typed letters within this time make one search.
const TYPE_AHEAD_MS = 700;
const EDGE = 4;

/** The option `step` choosable options on from `from` (fewer at the list's end); `from` when there is none. */
export function nextEnabled(options: readonly DropdownOption[], from: number, step: number): number {
  const dir = Math.sign(step);
  let found = from;
  let moved = 0;
  for (let at = from + dir; at >= 0 && at < options.length && moved < Math.abs(step); at += dir) {
    if (options[at]!.disabled) continue;
    found = at;
    moved++;
  }
  return found;
}

/**
 * The option whose label starts with what was typed, from the current one on
 * and wrapping; -1 when none does. A first letter, or one letter typed again,
 * moves past the current option, so that repeating it steps through the
 * options that start with it.
 */
export function typedMatch(labels: readonly string[], disabled: readonly boolean[], typed: string, from: number): number {
  const text = typed.toLocaleLowerCase();
  const cycling = text.length > 1 && [...text].every((c) => c === text[0]);
  const wanted = cycling ? text[0]! : text;
  const first = from < 0 ? 0 : from + (text.length === 1 || cycling ? 1 : 0);
  for (let i = 0; i < labels.length; i++) {
    const at = (first + i) % labels.length;
    if (!disabled[at] && labels[at]!.trim().toLocaleLowerCase().startsWith(wanted)) return at;
  }
  return -1;
}

/** The text of a label, for typing to an option. */
export function textOf(node: ReactNode): string {
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (isValidElement<{ children?: ReactNode }>(node)) return textOf(node.props.children);
  return "";
}

export function Dropdown(props: DropdownProps) {
  const { value, options, onChange, disabled } = props;
  const listId = useId();
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const [place, setPlace] = useState<{ left: number; top: number; minWidth: number; maxHeight: number } | null>(null);
  const typed = useRef({ text: "", at: 0 });
  const chosen = options.findIndex((o) => o.value === value);
  const optionId = (i: number) => `${listId}-${i}`;

  const close = () => {
    setOpen(false);
    setPlace(null);
  };
  const show = (at: number) => {
    if (disabled || options.length === 0) return;
    setActive(at);
    setOpen(true);
  };
  const choose = (at: number) => {
    const option = options[at];
    close();
    if (option && !option.disabled && option.value !== value) onChange(option.value);
  };

  // A layer of the window while open: Escape closes the list before the dialog under it.
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return;
    const off = pushLayer(() => closeRef.current(), button.current, list.current);
    const outside = (event: Event) => {
      const target = event.target as Node;
      if (!list.current?.contains(target) && !button.current?.contains(target)) closeRef.current();
    };
    // A scroll or resize that moves the button leaves the list behind it: it closes then.
    const at = button.current?.getBoundingClientRect();
    const moved = (event: Event) => {
      if (list.current?.contains(event.target as Node)) return;
      const now = button.current?.getBoundingClientRect();
      if (!at || !now || Math.abs(now.left - at.left) > 1 || Math.abs(now.top - at.top) > 1) closeRef.current();
    };
    window.addEventListener("mousedown", outside, true);
    window.addEventListener("scroll", moved, true);
    window.addEventListener("resize", moved);
    return () => {
      window.removeEventListener("mousedown", outside, true);
      window.removeEventListener("scroll", moved, true);
      window.removeEventListener("resize", moved);
      off();
    };
  }, [open]);

  // Under the button, or above it when the window has more room there.
  useLayoutEffect(() => {
    const anchor = button.current?.getBoundingClientRect();
    const box = list.current;
    if (!open || !anchor || !box) return;
    const below = window.innerHeight - anchor.bottom - EDGE;
    const above = anchor.top - EDGE;
    const wanted = box.scrollHeight;
    const down = wanted <= below || below >= above;
    const maxHeight = Math.max(0, down ? below : above);
    const height = Math.min(wanted, maxHeight);
    const left = Math.max(EDGE, Math.min(anchor.left, window.innerWidth - Math.max(box.offsetWidth, anchor.width) - EDGE));
    setPlace({ left, top: down ? anchor.bottom : anchor.top - height, minWidth: anchor.width, maxHeight });
  }, [open]);

  // The current option in view, scrolling the list alone: scrolling the page would close it.
  useLayoutEffect(() => {
    const box = list.current;
    const option = open && active >= 0 ? document.getElementById(optionId(active)) : null;
    if (!box || !option) return;
    if (option.offsetTop < box.scrollTop) box.scrollTop = option.offsetTop;
    else if (option.offsetTop + option.offsetHeight > box.scrollTop + box.clientHeight) box.scrollTop = option.offsetTop + option.offsetHeight - box.clientHeight;
  }, [open, active, place]);

  const typeAhead = (key: string, from: number): number => {
    const now = Date.now();
    const text = now - typed.current.at < TYPE_AHEAD_MS ? typed.current.text + key : key;
    typed.current = { text, at: now };
    return typedMatch(options.map((o) => textOf(o.label)), options.map((o) => o.disabled === true), text, from);
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLButtonElement>) => {
    const key = event.key;
    const start = chosen >= 0 ? chosen : nextEnabled(options, -1, 1);
    const handled = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    if (!open) {
      // Ctrl and Cmd chords belong to the view around the list (Ctrl+Enter saves a form, say).
      if (event.ctrlKey || event.metaKey) return;
      if (key === "ArrowDown" || key === "ArrowUp" || key === "Enter" || key === " ") {
        handled();
        show(start);
      } else if (key === "Home" || key === "End") {
        handled();
        show(key === "Home" ? nextEnabled(options, -1, 1) : nextEnabled(options, options.length, -1));
      } else if (key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
        handled();
        const found = typeAhead(key, start);
        show(found >= 0 ? found : start);
      }
      return;
    }
    const typing = Date.now() - typed.current.at < TYPE_AHEAD_MS && typed.current.text !== "";
    if (key === "ArrowDown" || key === "ArrowUp") {
      handled();
      setActive(nextEnabled(options, active, key === "ArrowDown" ? 1 : -1));
    } else if (key === "PageDown" || key === "PageUp") {
      handled();
      setActive(nextEnabled(options, active, key === "PageDown" ? PAGE : -PAGE));
    } else if (key === "Home" || key === "End") {
      handled();
      setActive(key === "Home" ? nextEnabled(options, -1, 1) : nextEnabled(options, options.length, -1));
    } else if (key === "Enter" || (key === " " && !typing)) {
      handled();
      choose(active);
    } else if (key === "Escape") {
      handled();
      close();
    } else if (key === "Tab") {
      close();
    } else if (key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
      handled();
      const found = typeAhead(key, active);
      if (found >= 0) setActive(found);
    }
  };

  // A value none of the options has shows the first, as the engine's select does.
  const shown = options[chosen] ?? options.find((o) => !o.disabled);
  return (
    <>
      <button
        ref={button}
        type="button"
        role="combobox"
        id={props.id}
        className={`dropdown${props.className ? ` ${props.className}` : ""}`}
        aria-label={props["aria-label"]}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={open && active >= 0 ? optionId(active) : undefined}
        data-tip={props["data-tip"]}
        value={value}
        disabled={disabled}
        onClick={() => (open ? close() : show(chosen >= 0 ? chosen : nextEnabled(options, -1, 1)))}
        onKeyDown={onKeyDown}
        onBlur={(e) => {
          if (!list.current?.contains(e.relatedTarget as Node | null)) close();
        }}
      >
        <span className="dropdown-label">{shown?.label ?? "\u00a0"}</span>
        <span className="dropdown-chevron" aria-hidden="true" />
      </button>
      {open && createPortal(
        <ul
          ref={list}
          id={listId}
          role="listbox"
          aria-label={props["aria-label"]}
          className="dropdown-list"
          // The keyboard stays on the button, also for a press on the list's scrollbar.
          onMouseDown={(e) => e.preventDefault()}
          style={place ? { left: place.left, top: place.top, minWidth: place.minWidth, maxHeight: place.maxHeight } : { visibility: "hidden", left: 0, top: 0 }}
        >
          {options.map((o, i) => (
            <li
              key={o.value}
              id={optionId(i)}
              role="option"
              data-value={o.value}
              aria-selected={i === chosen}
              aria-disabled={o.disabled === true ? true : undefined}
              className={i === active ? "dropdown-option dropdown-active" : "dropdown-option"}
              onMouseEnter={() => !o.disabled && setActive(i)}
              onClick={() => !o.disabled && choose(i)}
            >
              {o.label}
            </li>
          ))}
        </ul>,
        document.body,
      )}
    </>
  );
}
