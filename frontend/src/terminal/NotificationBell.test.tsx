import { act, fireEvent, render, within } from "@testing-library/react";
import { FrameProvider } from "../frame/FrameContext";
import { applyLanguage } from "../i18n";
import { activeTab } from "../panes/layout";
import { settle, startedStore } from "../test/frameHarness";
import { NotificationBell } from "./NotificationBell";

beforeEach(() => applyLanguage("en"));

describe("notification bell", () => {
  it("shows the count, lists the notices, goes to an open tab and clears the list", async () => {
    const { store } = await startedStore({
      "servers:load": { groups: [], servers: [{ id: "web", name: "Web", host: "web", port: 22 }, { id: "db", name: "DB", host: "db", port: 22 }] },
      "settings:load": { ui: { language: "en" }, terminal: { notifyOs: false } },
    });
    const { container } = render(<FrameProvider value={store}><NotificationBell /></FrameProvider>);
    expect(container.textContent).toBe("");
    const focus = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    const web = store.openServer("web")!;
    const db = store.openServer("db")!;
    act(() => {
      store.reportNotice(web, "bell");
      store.reportNotice(db, "longdone");
    });
    const bell = within(container).getByRole("button", { name: "Notifications" });
    expect(bell.textContent).toBe("2");
    expect(bell.dataset.tip).toBe("2 recent notifications. Click to go to its tab");
    expect(bell.classList.contains("status-danger")).toBe(false);
    act(() => store.reportNotice(db, "longfail"));
    expect(bell.classList.contains("status-danger")).toBe(true);
    act(() => store.removeTabs([db]));
    fireEvent.click(bell);
    const items = within(document.body).getAllByRole("menuitem");
    expect(items.map((i) => i.textContent?.replace(/^\d\d:\d\d:\d\d\s+/, ""))).toEqual([
      "DB · Command failed", "DB · Command finished", "Web · Bell", "Clear list",
    ]);
    expect(items.map((i) => (i as HTMLButtonElement).disabled)).toEqual([true, true, false, false]);
    store.activate(null);
    fireEvent.click(items[2]!);
    expect(activeTab(store.getState().layout)?.id).toBe(web);
    fireEvent.click(bell);
    fireEvent.click(within(document.body).getByRole("menuitem", { name: "Clear list" }));
    await act(settle);
    expect(container.textContent).toBe("");
    focus.mockRestore();
  });
});
