import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import { UpdatePanel } from "./UpdatePanel";

let backend: FakeBackend;

const FILE = { platform: "linux", arch: "x64", kind: "deb", name: "v.deb", size: 3 * 1048576, sha256: "a".repeat(64) };
const latest = { version: "2.0.0", releasedAt: "", notes: "", prerelease: false, file: FILE };

async function show(status: unknown, inSettings = false) {
  backend.answer("updates:status", status);
  render(<UpdatePanel api={createFacade()} inSettings={inSettings} />);
  await act(() => settle());
}
const click = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole("button", { name }));
  await act(() => settle());
};

beforeEach(() => {
  applyLanguage("en");
  backend = installFakeBackend();
});
afterEach(cleanup);

describe("update panel", () => {
  it("shows the unreachable text with the raw message under Details, in both languages", async () => {
    const status = { phase: "error", currentVersion: "1.0.0", message: "getaddrinfo ENOTFOUND feed", installMethod: "manual" };
    const warnings = vi.spyOn(console, "error");
    await show(status);
    expect(screen.getByRole("alert").querySelector("details")).toBeTruthy();
    expect(screen.getByRole("alert").closest("p")).toBeNull();
    expect(warnings.mock.calls.filter(([text]) => String(text).includes("descendant"))).toEqual([]);
    warnings.mockRestore();
    expect(screen.getByText("Couldn't connect to the update server. Check your network or proxy settings.")).toBeTruthy();
    expect(screen.getByText("Details")).toBeTruthy();
    expect(screen.getByText("getaddrinfo ENOTFOUND feed")).toBeTruthy();
    cleanup();
    applyLanguage("ko");
    await show(status);
    expect(screen.getByText("업데이트 서버에 연결할 수 없습니다. 네트워크나 프록시 설정을 확인하세요.")).toBeTruthy();
  });

  it("offers the download, then the file location of a manual install", async () => {
    backend.answer("updates:download", { phase: "ready", currentVersion: "1.0.0", installMethod: "manual", latest, downloadedPath: "/d/v.deb" });
    backend.answer("updates:reveal", null);
    await show({ phase: "available", currentVersion: "1.0.0", installMethod: "manual", latest });
    expect(screen.getByText("2.0.0", { selector: "strong" })).toBeTruthy();
    expect(screen.getByText("2.0.0", { selector: "strong" }).parentElement?.textContent).toBe("Version 2.0.0 is available.");
    await click("Download (3.0 MB)");
    expect(backend.callsOf("updates:download")).toHaveLength(1);
    act(() => backend.emit("updates:changed", [{ phase: "ready", currentVersion: "1.0.0", installMethod: "manual", latest, message: "sudo apt install \"/d/v.deb\"" }]));
    expect(screen.getByText("The download finished, and the signature and checksum were verified.")).toBeTruthy();
    await click("Show file location");
    expect(backend.callsOf("updates:reveal")).toHaveLength(1);
  });

  it("says a build run from its build folder is a development build, in both languages, and an installed package is not", async () => {
    const dev = { phase: "idle", currentVersion: "1.0.0", installMethod: "manual", developmentBuild: true };
    await show(dev);
    expect(screen.getByText(/^This is a development build run from its build folder, not a package installed with apt\./)).toBeTruthy();
    cleanup();
    applyLanguage("ko");
    await show(dev);
    expect(screen.getByText(/^빌드 폴더에서 실행한 개발 빌드이며 apt로 설치한 패키지가 아닙니다\./)).toBeTruthy();
    cleanup();
    applyLanguage("en");
    await show({ phase: "ready", currentVersion: "1.0.0", installMethod: "manual", latest, message: "sudo apt install \"/d/v.deb\"" });
    expect(screen.queryByText(/development build/)).toBeNull();
    expect(screen.getByText("sudo apt install \"/d/v.deb\"")).toBeTruthy();
  });

  it.each([
    ["en", "This is a development build run from its build folder, not a package installed with apt, so the update is not installed into it. The downloaded package is here: /d/v.deb", /development build/g],
    ["ko", "빌드 폴더에서 실행한 개발 빌드이며 apt로 설치한 패키지가 아니므로, 업데이트가 여기에 설치되지 않습니다. 내려받은 패키지 위치: /d/v.deb", /개발 빌드/g],
  ] as const)("says once that a downloaded update is not installed into a development build (%s)", async (lang, message, word) => {
    applyLanguage(lang);
    await show({ phase: "ready", currentVersion: "1.0.0", installMethod: "manual", developmentBuild: true, latest, message });
    expect(document.body.textContent?.match(word)).toHaveLength(1);
    expect(screen.getByText(message)).toBeTruthy();
  });

  it.each([["2.0.0", "버전 2.0.0을 받을 수 있습니다."], ["2.0.2", "버전 2.0.2를 받을 수 있습니다."]])(
    "chooses the Korean particle after version %s", async (version, text) => {
      applyLanguage("ko");
      await show({ phase: "available", currentVersion: "1.0.0", installMethod: "manual", latest: { ...latest, version } });
      expect(screen.getByText(version, { selector: "strong" }).parentElement?.textContent).toBe(text);
    });

  it("asks before a restart that cuts an open session, and again when another opens meanwhile", async () => {
    let sessions = 1;
    backend.on("power:get", () => ({ sessions, transfers: 0 }));
    backend.on("updates:download", () => {
      sessions = 2;
      return { phase: "ready", currentVersion: "1.0.0", installMethod: "appimage", latest };
    });
    backend.answer("updates:install", { phase: "installing", currentVersion: "1.0.0", installMethod: "appimage", latest });
    await show({ phase: "available", currentVersion: "1.0.0", installMethod: "appimage", latest });
    await click("Update (3.0 MB)");
    expect(screen.getByText("Updating restarts the app and disconnects 1 open session. Update now?")).toBeTruthy();
    expect(backend.callsOf("updates:download")).toHaveLength(0);
    await click("Update");
    expect(backend.callsOf("updates:download")).toHaveLength(1);
    expect(screen.getByText("Updating restarts the app and disconnects 2 open sessions. Update now?")).toBeTruthy();
    expect(backend.callsOf("updates:install")).toHaveLength(0);
    await click("Update");
    expect(backend.callsOf("updates:install")).toHaveLength(1);
  });

  it("says where automatic checks are turned on", async () => {
    await show({ phase: "idle", currentVersion: "1.0.0", installMethod: "manual" }, true);
    expect(screen.getByText("Not checked yet. You can turn on automatic checks above.")).toBeTruthy();
    cleanup();
    await show({ phase: "idle", currentVersion: "1.0.0", installMethod: "manual", applyResult: { ok: false, from: "1", to: "2", message: "Rolled back." } });
    expect(screen.getByRole("alert").textContent).toBe("Rolled back.");
  });

  it("lets events win over a late first answer", async () => {
    let answer: (v: unknown) => void = () => undefined;
    backend.on("updates:status", () => new Promise((resolve) => (answer = resolve)));
    render(<UpdatePanel api={createFacade()} />);
    await act(() => settle());
    act(() => backend.emit("updates:changed", [{ phase: "upToDate", currentVersion: "1.0.0", installMethod: "manual" }]));
    await act(async () => {
      answer({ phase: "idle", currentVersion: "1.0.0", installMethod: "manual" });
      await settle();
    });
    expect(screen.getByText("You're on the latest version (version 1.0.0).")).toBeTruthy();
  });
});
