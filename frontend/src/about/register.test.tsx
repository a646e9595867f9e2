import { act, fireEvent, render, screen } from "@testing-library/react";
import { runCommand } from "../commands/registry";
import { Frame } from "../frame/Frame";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";
import { ToastProvider } from "../ui/toast";
import "../settingsPanes/registerSettings";
import "./register";
import { closeAbout } from "./open";

let backend: FakeBackend;

const INFO = { name: "Varnhelm", version: "1.0.6", electron: "GTK 3.24.38", chrome: "WebKitGTK 2.50.1", platform: "Linux", arch: "x64", systemLanguage: "en" };

beforeEach(async () => {
  applyLanguage("en");
  localStorage.clear();
  backend = installFakeBackend();
  answerStart(backend, { "app:info": INFO });
  render(<ToastProvider><Frame api={createFacade()} /></ToastProvider>);
  await act(() => settle());
});

afterEach(() => act(() => closeAbout()));

const about = () => screen.queryByRole("dialog", { name: "About Varnhelm" });
const infoCalls = () => backend.callsOf("app:info").length;

describe("about dialog in the window", () => {
  it("opens once from the help command, closes with Escape and starts afresh when opened again", async () => {
    const before = infoCalls();
    await act(async () => {
      await runCommand("help.about");
      await runCommand("help.about");
      await settle();
    });
    expect(await screen.findAllByRole("dialog", { name: "About Varnhelm" })).toHaveLength(1);
    expect(await screen.findByText("Version 1.0.6")).toBeTruthy();
    expect(infoCalls()).toBe(before + 1);
    await act(async () => {
      fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
      await settle();
    });
    expect(about()).toBeNull();
    await act(async () => {
      await runCommand("help.about");
      await settle();
    });
    expect(about()).toBeTruthy();
    expect(infoCalls()).toBe(before + 2);
  });

  it("opens from the settings' About row, over the settings page", async () => {
    await act(async () => {
      await runCommand("settings.open");
      await settle();
    });
    const row = await screen.findByRole("button", { name: "Open the About window" });
    await act(async () => {
      fireEvent.click(row);
      await settle();
    });
    expect(await screen.findByRole("dialog", { name: "About Varnhelm" })).toBeTruthy();
    await act(async () => {
      fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
      await settle();
    });
    expect(about()).toBeNull();
    expect(screen.getByRole("dialog", { name: /Settings/ })).toBeTruthy();
  });
});
