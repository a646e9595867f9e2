import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { FrameProvider } from "../frame/FrameContext";
import { applyLanguage } from "../i18n";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { UpdateBanner } from "./UpdateBanner";

let h: Harness;
const latest = { version: "2.0.0", releasedAt: "", notes: "", prerelease: false, file: { name: "a.AppImage", size: 10 } };
const status = (phase: string, extra: Record<string, unknown> = {}) =>
  ({ phase, currentVersion: "1.0.0", installMethod: "appimage", latest, ...extra });

async function mount(first: unknown) {
  h = await startedStore({ "updates:status": first });
  render(<FrameProvider value={h.store}><UpdateBanner /></FrameProvider>);
  await act(() => settle());
}
const push = (s: unknown) => act(() => h.backend.emit("updates:changed", [s]));

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});
afterEach(cleanup);

describe("update banner", () => {
  it("hides a dismissed version until a download starts or another version comes", async () => {
    await mount(status("available"));
    expect(screen.getByText("Version 2.0.0 is available.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss update notice" }));
    expect(screen.queryByText("Version 2.0.0 is available.")).toBeNull();
    expect(localStorage.getItem("varnhelm.update.dismissed")).toBe("2.0.0");
    push(status("downloading", { received: 5, total: 10 }));
    expect(screen.getByText("Updating to version 2.0.0: 50%")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Dismiss update notice" })).toBeNull();
    push(status("available", { latest: { ...latest, version: "2.0.1" } }));
    expect(screen.getByText("Version 2.0.1 is available.")).toBeTruthy();
  });

  it("toasts the outcome of the last update once", async () => {
    await mount({ phase: "idle", currentVersion: "2.0.0", installMethod: "appimage", applyResult: { ok: false, from: "1.0.0", to: "2.0.0" } });
    push({ phase: "upToDate", currentVersion: "2.0.0", installMethod: "appimage", applyResult: { ok: false, from: "1.0.0", to: "2.0.0" } });
    expect(h.toasts).toEqual([
      { tone: "error", text: "Couldn't update to version 2.0.0, so the previous version was restored.", duration: 0 },
    ]);
  });
});
