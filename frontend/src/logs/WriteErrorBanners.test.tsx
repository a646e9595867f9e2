import { act, fireEvent, render, screen } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { FrameProvider } from "../frame/FrameContext";
import { settingsDot } from "../frame/registrations";
import { startedStore } from "../test/frameHarness";
import { WriteErrorBanners } from "./WriteErrorBanners";

const notice = (source: string, message: string) => ({ source, dir: `/data/${source}`, message, at: 1 });

describe("write-error banners", () => {
  it("keeps one banner per source, the latest, until dismissed, with the settings dot meanwhile", async () => {
    applyLanguage("en");
    const { backend, store } = await startedStore();
    const view = render(<FrameProvider value={store}><WriteErrorBanners /></FrameProvider>);
    const banners = () => [...document.querySelectorAll(".write-error-banner")].map((b) => [b.getAttribute("data-source"), b.querySelector(".write-error-text")!.textContent]);
    expect(settingsDot()).toBeNull();

    act(() => backend.emit("logs:writeError", [notice("recording", "Folder not found (ENOENT)")]));
    act(() => backend.emit("logs:writeError", [notice("audit", "No permission to write to the folder (EACCES)")]));
    act(() => backend.emit("logs:writeError", [notice("recording", "Not enough disk space (ENOSPC)")]));
    act(() => backend.emit("logs:writeError", [{ dir: "x" }]));
    expect(banners()).toEqual([
      ["audit", "Couldn't write the audit log: No permission to write to the folder (EACCES) (/data/audit)"],
      ["recording", "Couldn't save the session recording: Not enough disk space (ENOSPC) (/data/recording)"],
    ]);
    expect(settingsDot()).toBe("warning");

    fireEvent.click(screen.getAllByRole("button", { name: "Open settings" })[0]!);
    await act(async () => undefined);
    expect(store.getState().settingsPage?.target).toEqual({ category: "logging" });

    for (const close of screen.getAllByRole("button", { name: "Close" })) fireEvent.click(close);
    expect(banners()).toEqual([]);
    expect(settingsDot()).toBeNull();
    act(() => backend.emit("logs:writeError", [notice("syslog", "refused")]));
    expect(banners()).toEqual([["syslog", "Couldn't send logs to the syslog server: refused (/data/syslog)"]]);
    view.unmount();
    expect(settingsDot()).toBeNull();
  });

  it("stands while audit events are being lost, also in a window opened meanwhile, and goes once the log writes again", async () => {
    applyLanguage("en");
    const since = new Date(2026, 2, 1, 9, 30, 5).getTime();
    const failing = { failing: true, lost: 4, since, dir: "/data/logs", message: "Not enough disk space (ENOSPC)" };
    const { backend, store } = await startedStore({ "logs:writeState": failing });
    const view = render(<FrameProvider value={store}><WriteErrorBanners /></FrameProvider>);
    await act(async () => undefined);
    const banner = () => document.querySelector(".write-error-banner[data-source=audit]");
    expect(banner()?.textContent).toContain(
      "The audit log can't be written: audit events have been lost since 2026-03-01 09:30:05: Not enough disk space (ENOSPC) (/data/logs).");
    expect(banner()?.querySelector(".write-error-close")).toBeNull();
    expect(settingsDot()).toBe("warning");

    // The audit log's passing notices don't add a second banner while it stands.
    act(() => backend.emit("logs:writeError", [notice("audit", "Not enough disk space (ENOSPC)")]));
    expect(document.querySelectorAll(".write-error-banner[data-source=audit]")).toHaveLength(1);

    act(() => backend.emit("logs:writeStateChanged", [{ failing: false, lost: 0, since: null, dir: "", message: "" }]));
    expect(banner()).toBeNull();
    expect(settingsDot()).toBeNull();

    act(() => backend.emit("logs:writeStateChanged", [failing]));
    expect(banner()).not.toBeNull();
    view.unmount();
  });
});
