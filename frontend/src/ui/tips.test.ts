import { fireEvent } from "@testing-library/react";
import { installTips, TIP_DELAY_MS, tipPlace } from "./tips";

let uninstall: () => void;
const tip = () => document.getElementById("app-tip") as HTMLElement;
const shownText = () => (tip().hidden ? null : tip().textContent);
const flush = () => Promise.resolve();

function button(text: string, parent: Element = document.body): HTMLButtonElement {
  const el = document.createElement("button");
  el.dataset.tip = text;
  el.textContent = text.slice(0, 3);
  parent.appendChild(el);
  return el;
}

function layer(html: string): HTMLElement {
  const wrap = document.createElement("div");
  wrap.innerHTML = html;
  const el = wrap.firstElementChild as HTMLElement;
  document.body.appendChild(el);
  return el;
}

/** Hovers `el` and lets the delay pass. */
function hover(el: Element): void {
  fireEvent.pointerOver(el);
  vi.advanceTimersByTime(TIP_DELAY_MS);
}

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = "";
  uninstall = installTips();
});
afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

describe("tool tip layer", () => {
  it("shows the hovered element's tip after the delay, describing it, and hides when the pointer moves off", () => {
    const save = button("Save the file");
    const plain = document.createElement("span");
    document.body.appendChild(plain);
    const inner = save.appendChild(document.createElement("span"));
    fireEvent.pointerOver(inner);
    vi.advanceTimersByTime(TIP_DELAY_MS - 1);
    expect(shownText()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(shownText()).toBe("Save the file");
    expect(tip().getAttribute("role")).toBe("tooltip");
    expect(save.getAttribute("aria-describedby")).toBe("app-tip");
    expect(save.hasAttribute("title")).toBe(false);
    fireEvent.pointerOver(plain);
    expect(shownText()).toBeNull();
    expect(save.hasAttribute("aria-describedby")).toBe(false);
  });

  it("shows for keyboard focus, not for a focus a click gave", () => {
    const a = button("First");
    const b = button("Second");
    fireEvent.pointerDown(a);
    a.focus();
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(shownText()).toBeNull();
    fireEvent.keyDown(a, { key: "Tab" });
    b.focus();
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(shownText()).toBe("Second");
    a.focus();
    expect(shownText()).toBeNull();
  });

  // The focus handed back after typing (a dialog's Enter, a palette choice, a program ending in a terminal) is no pick of the user's.
  it.each(["Enter", "Escape", "a", "Backspace"])("shows no tip for a focus handed back after %s", (key) => {
    const field = layer("<input>");
    const opener = button("Opener");
    field.focus();
    fireEvent.keyDown(field, { key });
    opener.focus();
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(shownText()).toBeNull();
    fireEvent.keyDown(opener, { key: "ArrowRight" });
    field.focus();
    opener.focus();
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(shownText()).toBe("Opener");
  });

  it.each([
    ["a press of the pointer", true, (el: HTMLElement) => fireEvent.pointerDown(el)],
    ["Escape", true, (el: HTMLElement) => fireEvent.keyDown(el, { key: "Escape" })],
    ["a scroll that moves it", false, () => fireEvent.scroll(document)],
    ["the window losing focus", false, () => fireEvent.blur(window)],
    ["the pointer leaving the window", false, (el: HTMLElement) => fireEvent.pointerOut(el, { relatedTarget: null })],
  ])("hides on %s", (_what, putAway, act) => {
    const el = button("Tip");
    hover(el);
    expect(shownText()).toBe("Tip");
    act(el);
    expect(shownText()).toBeNull();
    if (!putAway) return;
    // Put away by the user: the same element shows it again only once the pointer has been elsewhere.
    hover(el);
    expect(shownText()).toBeNull();
    hover(document.body);
    hover(el);
    expect(shownText()).toBe("Tip");
  });

  it("keeps its tip while a view elsewhere scrolls or another element loses focus", () => {
    const el = button("Tip");
    const log = layer("<div class='log'><p>line</p></div>");
    const field = layer("<input>");
    hover(el);
    fireEvent.scroll(log);
    fireEvent.blur(field);
    expect(shownText()).toBe("Tip");
  });

  it.each([
    ["a menu", "<ul role='menu'><li>Copy</li></ul>"],
    ["a dialog", "<div data-modal=''><div role='dialog' aria-modal='true'>Sure?</div></div>"],
    ["a toast", "<section class='toasts'><div class='toast'>Saved</div></section>"],
  ])("hides when %s opens, shown or still waiting", async (_what, html) => {
    const el = button("Tip");
    hover(el);
    layer(html);
    await flush();
    expect(shownText()).toBeNull();
    document.body.lastElementChild!.remove();
    const other = button("Other");
    fireEvent.pointerOver(other);
    layer(html);
    await flush();
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(shownText()).toBeNull();
  });

  it("hides when its element goes, and follows a changed or dropped tip", async () => {
    const el = button("Before");
    hover(el);
    el.dataset.tip = "After";
    await flush();
    expect(shownText()).toBe("After");
    delete el.dataset.tip;
    await flush();
    expect(shownText()).toBeNull();
    const gone = button("Gone");
    hover(gone);
    gone.remove();
    await flush();
    expect(shownText()).toBeNull();
  });

  it("never shows over an open menu or dialog, only for what is inside the one on top, and then above it", () => {
    const outside = button("Outside");
    hover(outside);
    expect([shownText(), tip().style.zIndex]).toEqual(["Outside", "30"]);
    const dialog = layer("<div data-modal='' style='position: fixed; z-index: 40'><div role='dialog' aria-modal='true'></div></div>");
    const inDialog = button("In the dialog", dialog.firstElementChild!);
    hover(document.body);
    hover(outside);
    expect(shownText()).toBeNull();
    hover(inDialog);
    expect([shownText(), tip().style.zIndex]).toEqual(["In the dialog", "41"]);
    const menu = layer("<ul role='menu'></ul>");
    const inMenu = button("In the menu", menu);
    hover(inDialog.parentElement!);
    hover(inDialog);
    expect(shownText()).toBeNull();
    hover(inMenu);
    expect(shownText()).toBe("In the menu");
  });

  it("places the tip below the pointer, above it at the bottom edge, and inside the window", () => {
    const win = { w: 800, h: 600 };
    const size = { width: 200, height: 30 };
    const anchor = { left: 700, top: 560, right: 780, bottom: 590 };
    expect(tipPlace(anchor, size, win, { x: 100, y: 100 })).toEqual({ x: 100, y: 120 });
    expect(tipPlace(anchor, size, win, { x: 750, y: 580 })).toEqual({ x: 596, y: 544 });
    expect(tipPlace(anchor, size, win, null)).toEqual({ x: 596, y: 524 });
    expect(tipPlace({ left: 10, top: 10, right: 50, bottom: 30 }, size, win, null)).toEqual({ x: 10, y: 36 });
    expect(tipPlace(anchor, { width: 900, height: 700 }, win, { x: 5, y: 5 })).toEqual({ x: 4, y: 4 });
  });
});
