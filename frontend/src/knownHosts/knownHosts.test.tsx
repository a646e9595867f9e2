import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { runCommand } from "../commands/registry";
import { Frame } from "../frame/Frame";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";
import { ToastProvider } from "../ui/toast";
import "../settingsPanes/registerSettings";
import "./register";
import { filterKnownHosts, readKnownHosts } from "./model";
import { openSettingsPage, settingRow } from "../test/settingsHarness";
import { closeKnownHosts, useKnownHostsOpen } from "./open";
import { renderHook } from "@testing-library/react";

const useKnownHostsOpenNow = () => renderHook(() => useKnownHostsOpen()).result.current;

const ADDED = new Date(2026, 11, 28, 9, 5).getTime();
const DB = { id: "[db.lan]:2222", host: "db.lan", port: 2222, algorithm: "ssh-ed25519", fingerprint: "SHA256:abc", addedAt: ADDED };
const RDP = { id: "[win.lan]:3389", host: "win.lan", port: 3389, algorithm: "x509-sha256", fingerprint: "SHA256:xyz", addedAt: null, kind: "rdp-tls" };

let backend: FakeBackend;
let stored: object[];

async function openFrame(language: "en" | "ko") {
  applyLanguage(language);
  localStorage.clear();
  backend = installFakeBackend();
  answerStart(backend, { "settings:load": { ui: { language }, terminal: {} } });
  backend.on("knownHosts:list", () => stored);
  backend.on("knownHosts:remove", (id) => {
    stored = stored.filter((e) => (e as { id: string }).id !== id);
    return stored;
  });
  render(<ToastProvider><Frame api={createFacade()} /></ToastProvider>);
  await act(() => settle());
}

async function run(command: string) {
  await act(async () => {
    await runCommand(command);
    await settle();
  });
}

afterEach(() => act(() => closeKnownHosts()));

describe("trusted hosts dialog", () => {
  it("lists the keys from the tools command and removes one after asking", async () => {
    stored = [DB, RDP];
    await openFrame("en");
    await run("tools.hostKeys");
    const dialog = await screen.findByRole("dialog", { name: "Trusted hosts" });
    const rows = (await within(dialog).findAllByRole("row")).slice(1);
    expect(rows.map((r) => within(r).getAllByRole("cell").slice(0, 5).map((c) => c.textContent))).toEqual([
      ["db.lan", "2222", "ssh-ed25519", "SHA256:abc", "2026-12-28 09:05"],
      ["win.lan", "3389", "x509-sha256 (rdp-tls)", "SHA256:xyz", ""],
    ]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Remove db.lan:2222" }));
    const confirm = await screen.findByRole("dialog", { name: "Remove host key" });
    await act(async () => {
      fireEvent.click(within(confirm).getByRole("button", { name: "Remove" }));
      await settle();
    });
    expect(backend.callsOf("knownHosts:remove")).toEqual([["[db.lan]:2222"]]);
    expect(within(dialog).queryByText("db.lan")).toBeNull();
    expect(within(dialog).getByText("win.lan")).toBeTruthy();
  });

  it("says so when nothing is trusted, in Korean", async () => {
    stored = [];
    await openFrame("ko");
    await run("tools.hostKeys");
    const dialog = await screen.findByRole("dialog", { name: "신뢰하는 호스트" });
    expect(within(dialog).getByText(/아직 신뢰한 호스트가 없습니다/)).toBeTruthy();
  });

  it("shows the list's failure and keeps the dialog usable", async () => {
    stored = [];
    await openFrame("en");
    backend.on("knownHosts:list", () => { throw { code: "failed", message: "The format of known_hosts.json is not valid." }; });
    await run("tools.hostKeys");
    expect((await screen.findByRole("alert")).textContent).toBe("The format of known_hosts.json is not valid.");
  });
});

it("opens from the settings' trusted-hosts row", async () => {
  stored = [DB];
  applyLanguage("en");
  const { backend: settingsBackend } = await openSettingsPage("security", { "knownHosts:list": () => stored });
  const button = within(settingRow("security.hostKeys")).getByRole("button", { name: "Manage trusted hosts" });
  expect((button as HTMLButtonElement).disabled).toBe(false);
  await act(async () => {
    fireEvent.click(button);
    await settle();
  });
  expect(useKnownHostsOpenNow()).toBe(true);
  expect(settingsBackend.callsOf("knownHosts:list")).toEqual([]);
});

describe("known host entries", () => {
  it("reads the list answer and filters by any shown field", () => {
    const entries = readKnownHosts([DB, RDP, { host: "no id" }, "x", { id: "[odd]:1", addedAt: "soon" }]);
    expect(entries.map((e) => e.id)).toEqual(["[db.lan]:2222", "[win.lan]:3389", "[odd]:1"]);
    expect(entries[2]).toMatchObject({ host: "", port: 0, addedAt: null, kind: null });
    expect(filterKnownHosts(entries, " ED25519 ").map((e) => e.host)).toEqual(["db.lan"]);
    expect(filterKnownHosts(entries, "3389").map((e) => e.host)).toEqual(["win.lan"]);
    expect(filterKnownHosts(entries, "")).toBe(entries);
  });
});
