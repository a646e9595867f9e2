import { act, render, screen, within } from "@testing-library/react";
import type { ComponentType } from "react";
import { App } from "../App";
import { runCommand } from "../commands/registry";
import { TabErrorBoundary } from "../diag/TabErrorBoundary";
import { applyLanguage } from "../i18n";
import { installFacade } from "../ipc/install";
import { registerSettingsSection, SettingsSection } from "../settings/SettingsContext";
import { installFakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";
import { defer, lazyView, loadDeferred } from "./lazyView";

type Named = ComponentType<{ name: string }>;

/** A load the test finishes by hand. */
function heldLoad<C>() {
  let finish!: (value: C) => void;
  let fail!: (error: unknown) => void;
  const load = vi.fn(() => new Promise<C>((resolve, reject) => {
    finish = resolve;
    fail = reject;
  }));
  return { load, finish: (value: C) => finish(value), fail: (error: unknown) => fail(error) };
}

beforeEach(() => applyLanguage("en"));

describe("lazily loaded views", () => {
  it("shows a busy area until the code arrives, then the view with its props, loading the code once", async () => {
    const held = heldLoad<Named>();
    const View = lazyView(held.load);
    const { container } = render(<><View name="a" /><View name="b" /></>);
    expect(container.querySelectorAll(".view-loading[aria-busy=true]")).toHaveLength(2);
    await act(async () => held.finish(({ name }) => <p>view {name}</p>));
    expect(screen.getByText("view a")).toBeTruthy();
    expect(screen.getByText("view b")).toBeTruthy();
    expect(container.querySelector(".view-loading")).toBeNull();
    render(<View name="c" />);
    expect(screen.getByText("view c")).toBeTruthy();
    expect(held.load).toHaveBeenCalledTimes(1);
  });

  it("shows nothing meanwhile where the caller asks for no fallback (a dialog)", async () => {
    const held = heldLoad<Named>();
    const Dialog = lazyView(held.load, null);
    const { container } = render(<Dialog name="d" />);
    expect(container.innerHTML).toBe("");
    await act(async () => held.finish(({ name }) => <div role="dialog" aria-label={name} />));
    expect(screen.getByRole("dialog", { name: "d" })).toBeTruthy();
  });

  it("puts a chunk that cannot be loaded in the tab's error panel instead of waiting on it", async () => {
    const quiet = console.error;
    console.error = () => undefined;
    try {
      const held = heldLoad<Named>();
      const View = lazyView(held.load);
      render(<div role="tabpanel"><TabErrorBoundary view="logs" onExport={() => undefined}><View name="x" /></TabErrorBoundary></div>);
      await act(async () => held.fail(new TypeError("Importing a module script failed.")));
      const panel = await within(screen.getByRole("tabpanel")).findByRole("alert");
      expect(within(panel).getByRole("button", { name: "Retry" })).toBeTruthy();
    } finally {
      console.error = quiet;
    }
  });
});

describe("deferred registrations", () => {
  it("runs every load of a group and of that group only, and passes a failure on", async () => {
    const ran: string[] = [];
    defer("first", async () => ran.push("a"));
    defer("first", async () => ran.push("b"));
    defer("second", async () => ran.push("other"));
    await loadDeferred("first");
    expect(ran).toEqual(["a", "b"]);
    await expect(loadDeferred("nothing")).resolves.toBeUndefined();
    defer("broken", () => Promise.reject(new Error("chunk missing")));
    await expect(loadDeferred("broken")).rejects.toThrow("chunk missing");
  });

  it("opens the settings page with the sections that register only when it is first opened", async () => {
    function WindowRows() {
      return <SettingsSection category="general" groupKey="settings.group.window"><p>rows of a late area</p></SettingsSection>;
    }
    let registered = false;
    defer("settings", async () => {
      registered = true;
      registerSettingsSection({ category: "general", groupKey: "settings.group.window", Component: WindowRows });
    });
    answerStart(installFakeBackend(), { "settings:load": { ui: { language: "en" } } });
    delete window.varnhelm;
    installFacade();
    render(<App />);
    await act(() => settle());
    expect(registered).toBe(false);
    await act(async () => {
      await runCommand("settings.open");
      await settle();
    });
    const dialog = await screen.findByRole("dialog", { name: /Settings/ });
    expect(within(dialog).getByText("rows of a late area")).toBeTruthy();
  });
});
