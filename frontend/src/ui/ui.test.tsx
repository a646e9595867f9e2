import { act, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { installEscapeHandler, pushLayer } from "./layers";
import { ToastProvider, useToast, type Toast, type ToastOptions } from "./toast";

describe("layers", () => {
  it("closes only the layer opened last, leaves keys of data-esc-own elements alone and returns the focus", () => {
    const off = installEscapeHandler();
    const before = document.createElement("button");
    document.body.append(before);
    before.focus();
    const closed: string[] = [];
    const first = pushLayer(() => closed.push("first"));
    const own = document.createElement("input");
    own.setAttribute("data-esc-own", "");
    document.body.append(own);
    own.focus();
    const second = pushLayer(() => closed.push("second"));
    fireEvent.keyDown(own, { key: "Escape" });
    expect(closed).toEqual([]);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(closed).toEqual(["second"]);
    second();
    first();
    expect(document.activeElement).toBe(before);
    off();
    before.remove();
    own.remove();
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
