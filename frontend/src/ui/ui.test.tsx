import { act, fireEvent, render, screen } from "@testing-library/react";
import { useEffect, useState } from "react";
import { Dialog } from "./Dialog";
import { ContextMenu } from "./ContextMenu";
import { installEscapeHandler, pushLayer, setFocusFallback } from "./layers";
import { PasswordField } from "../vault/fields";
import { ToastProvider, useToast, type Toast, type ToastOptions } from "./toast";

describe("layers", () => {
  it("closes only the layer opened last, leaves keys of data-esc-own elements alone and returns the focus", () => {
    const off = installEscapeHandler();
    const before = document.createElement("button");
    const layer = document.createElement("div");
    const own = document.createElement("input");
    own.setAttribute("data-esc-own", "");
    layer.append(own);
    document.body.append(before, layer);
    before.focus();
    const closed: string[] = [];
    const first = pushLayer(() => closed.push("first"));
    own.focus();
    const second = pushLayer(() => closed.push("second"), own, layer);
    fireEvent.keyDown(own, { key: "Escape" });
    fireEvent.keyUp(own, { key: "Escape" });
    expect(closed).toEqual([]);
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.keyUp(document.body, { key: "Escape" });
    expect(closed).toEqual(["second"]);
    layer.remove();
    second();
    first();
    expect(document.activeElement).toBe(before);
    off();
    before.remove();
  });
});

describe("focus after nested layers", () => {
  function element(tag: string, parent: HTMLElement = document.body, focusable = false): HTMLElement {
    const el = document.createElement(tag);
    if (focusable) el.tabIndex = -1;
    parent.append(el);
    return el;
  }

  it("goes to the layer below when the element it came from is gone, and to the active view after the last", () => {
    const view = element("textarea");
    const toView = vi.fn(() => view.focus());
    const offFallback = setFocusFallback(toView);
    const outer = element("div", document.body, true);
    const opener = element("button", outer);
    const inner = element("div", document.body, true);
    const field = element("input", inner);
    view.focus();
    const closeOuter = pushLayer(() => undefined, view, outer);
    opener.focus();
    const closeInner = pushLayer(() => undefined, opener, inner);
    field.focus();
    // The inner layer's answer removed the control that opened it.
    opener.remove();
    inner.remove();
    closeInner();
    expect(document.activeElement).toBe(outer);
    outer.remove();
    closeOuter();
    expect(document.activeElement).toBe(view);
    expect(toView).not.toHaveBeenCalled();
    offFallback();
    view.remove();
  });

  it("gives the keyboard back to where it was before a pointer press on a frame button opened the layer", () => {
    const view = element("textarea");
    const rail = element("button");
    const inDialog = element("button");
    const dialog = element("div", document.body, true);
    dialog.append(inDialog);
    view.focus();
    fireEvent.pointerDown(rail);
    rail.focus();
    const closeDialog = pushLayer(() => undefined, rail, dialog);
    inDialog.focus();
    // A press inside the layer opens another one: that one goes back to its button.
    const menu = element("div", document.body, true);
    fireEvent.pointerDown(inDialog);
    const closeMenu = pushLayer(() => undefined, inDialog, menu);
    menu.focus();
    closeMenu();
    expect(document.activeElement).toBe(inDialog);
    closeDialog();
    expect(document.activeElement).toBe(view);
    // Opened with the keyboard, the layer goes back to the button.
    rail.focus();
    fireEvent.keyDown(rail, { key: "Enter" });
    fireEvent.keyUp(rail, { key: "Enter" });
    const again = pushLayer(() => undefined, rail, dialog);
    inDialog.focus();
    again();
    expect(document.activeElement).toBe(rail);
    for (const el of [view, rail, dialog, menu]) el.remove();
  });
});

describe("focus after a dialog or menu", () => {
  function Opener({ onOpen }: { onOpen?: () => void }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" onClick={() => { setOpen(true); onOpen?.(); }}>Open</button>
        {open && (
          <Dialog title="Ask" onClose={() => setOpen(false)}>
            <PasswordField label="Password" value="" onChange={() => undefined} onEnter={() => setOpen(false)} autoFocus />
          </Dialog>
        )}
      </>
    );
  }

  it("consumes the Enter that closes it and gives the focus back only when the key is up", () => {
    const opened = vi.fn();
    render(<Opener onOpen={opened} />);
    const open = screen.getByRole("button", { name: "Open" });
    open.focus();
    fireEvent.click(open);
    const field = screen.getByLabelText("Password");
    expect(document.activeElement).toBe(field);
    const enter = new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true, cancelable: true });
    act(() => void field.dispatchEvent(enter));
    expect(enter.defaultPrevented).toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
    // The key's keypress would press the opener if it had the focus already.
    expect(document.activeElement).not.toBe(open);
    fireEvent.keyUp(document.body, { key: "Enter", code: "Enter" });
    expect(document.activeElement).toBe(open);
    expect(opened).toHaveBeenCalledTimes(1);
  });

  it("leaves the focus in what a menu's item opened, and that gives it back to the menu's opener", () => {
    function Menu() {
      const [menu, setMenu] = useState(false);
      const [asking, setAsking] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setMenu(true)}>Row</button>
          {menu && <ContextMenu at={{ x: 0, y: 0 }} onClose={() => setMenu(false)} entries={[{ label: "Rename", run: () => setAsking(true) }]} />}
          {asking && (
            <Dialog title="Rename" onClose={() => setAsking(false)}>
              <label>Name<input /></label>
            </Dialog>
          )}
        </>
      );
    }
    render(<Menu />);
    const row = screen.getByRole("button", { name: "Row" });
    row.focus();
    fireEvent.click(row);
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    expect(document.activeElement).toBe(screen.getByLabelText("Name"));
    fireEvent.click(screen.getByRole("dialog").querySelector(".dialog-close")!);
    expect(document.activeElement).toBe(row);
  });
});

describe("menu entries", () => {
  it("show their shortcut after the label without making it part of the name", () => {
    render(<ContextMenu at={{ x: 0, y: 0 }} onClose={() => undefined}
      entries={[{ label: "Copy", shortcut: "Ctrl+Shift+C" }, { label: "Select all" }]} />);
    const copy = screen.getByRole("menuitem", { name: "Copy" });
    expect(copy.lastElementChild?.textContent).toBe("Ctrl+Shift+C");
    expect(copy.getAttribute("aria-keyshortcuts")).toBe("Ctrl+Shift+C");
    expect(screen.getByRole("menuitem", { name: "Select all" }).childElementCount).toBe(0);
  });
});

describe("focus after a chain of dialogs", () => {
  // A strip offers to save; its button opens a dialog, that one's button the next, and the strip goes away.
  function Chain() {
    const [step, setStep] = useState<"strip" | "master" | "recovery" | "done">("strip");
    return (
      <>
        <textarea aria-label="Terminal" />
        {step === "strip" && <button type="button" onClick={() => setStep("master")}>Save</button>}
        {step === "master" && (
          <Dialog title="Master" onClose={() => setStep("done")} buttons={[{ id: "create", label: "Create" }]} onButton={() => setStep("recovery")}>
            <p>Create a master password</p>
          </Dialog>
        )}
        {step === "recovery" && (
          <Dialog title="Recovery" onClose={() => setStep("done")} buttons={[{ id: "skip", label: "Skip" }]} onButton={() => setStep("done")}>
            <p>Create a recovery key</p>
          </Dialog>
        )}
      </>
    );
  }

  it("hands the keyboard to the frame's fallback when what opened the chain is gone", () => {
    const terminal = () => screen.getByLabelText("Terminal").focus();
    const off = setFocusFallback(terminal);
    render(<Chain />);
    const save = screen.getByRole("button", { name: "Save" });
    save.focus();
    fireEvent.click(save);
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    fireEvent.click(screen.getByRole("button", { name: "Skip" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(screen.getByLabelText("Terminal"));
    off();
  });
});

let api: ReturnType<typeof useToast>;
function Grab() {
  const toast = useToast();
  useEffect(() => {
    api = toast;
  }, [toast]);
  return null;
}

describe("toasts", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    render(<ToastProvider><Grab /></ToastProvider>);
  });
  afterEach(() => {
    vi.useRealTimers();
  });
  const show = (toast: Toast, options?: ToastOptions) => act(() => void api.show(toast, options));
  const texts = () => screen.queryAllByText(/^t\d/).map((e) => e.textContent);

  it("keeps errors 8 seconds and others 5", () => {
    show({ tone: "error", text: "t1" });
    show({ tone: "info", text: "t2" });
    act(() => vi.advanceTimersByTime(5000));
    expect(texts()).toEqual(["t1"]);
    act(() => vi.advanceTimersByTime(3000));
    expect(texts()).toEqual([]);
  });

  it("replaces a toast of the same id, keeps at most five and sticks with a duration of 0", () => {
    for (let i = 1; i <= 6; i++) show({ tone: "info", text: `t${i}` }, { duration: 0 });
    expect(texts()).toEqual(["t2", "t3", "t4", "t5", "t6"]);
    show({ tone: "info", text: "t7", id: "x" });
    show({ tone: "info", text: "t8", id: "x" });
    expect(texts()).toEqual(["t3", "t4", "t5", "t6", "t8"]);
    act(() => vi.advanceTimersByTime(60000));
    expect(texts()).toEqual(["t3", "t4", "t5", "t6"]);
  });

  it("holds its timer while the pointer is over it and starts it again in full", () => {
    show({ tone: "info", text: "t1" });
    act(() => vi.advanceTimersByTime(4000));
    fireEvent.mouseEnter(screen.getByText("t1").parentElement!);
    act(() => vi.advanceTimersByTime(10000));
    fireEvent.mouseLeave(screen.getByText("t1").parentElement!);
    act(() => vi.advanceTimersByTime(4999));
    expect(texts()).toEqual(["t1"]);
    act(() => vi.advanceTimersByTime(1));
    expect(texts()).toEqual([]);
  });

  it("dismisses a toast when its action runs", () => {
    let ran = 0;
    show({ tone: "warn", text: "t1", action: { label: "Undo", run: () => ran++ } });
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect(ran).toBe(1);
    expect(texts()).toEqual([]);
  });
});

it("tells a view outside the provider what is wrong", () => {
  function Outside() {
    useToast();
    return null;
  }
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  expect(() => render(<Outside />)).toThrow("useToast must be used inside <ToastProvider>");
  vi.mocked(console.error).mockRestore();
});
