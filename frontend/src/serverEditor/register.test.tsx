import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { App } from "../App";
import { actionHandler } from "../frame/registrations";
import { applyLanguage } from "../i18n";
import { installFacade } from "../ipc/install";
import { installFakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";
import "./register";

const SERVER = { id: "s1", name: "Web", host: "web.example", port: 22, groupId: null, order: 0 };
const LOCAL = { id: "l1", name: "Shell", host: "", port: 0, groupId: null, order: 1, protocol: "local", local: { shell: "zsh" } };

async function renderApp() {
  const backend = installFakeBackend();
  answerStart(backend, {
    "servers:load": { groups: [], servers: [SERVER, LOCAL] },
    "knownHosts:list": [],
    "localpty:shells": { shells: [{ id: "bash", label: "Bash" }] },
    "servers:saveServer": (record: Record<string, unknown>) => ({ groups: [], servers: [{ ...record, id: record.id || "new-1" }, LOCAL] }),
  });
  delete window.varnhelm;
  installFacade();
  render(<App />);
  await act(() => settle());
  return backend;
}

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});

describe("editor in the window", () => {
  it("opens a stored server by id, saves it and takes the answered catalogue", async () => {
    const backend = await renderApp();
    await act(async () => {
      actionHandler("server.edit")!("s1");
      await settle();
    });
    const dialog = await screen.findByRole("dialog", { name: "Web" });
    fireEvent.change(within(dialog).getByLabelText("Name"), { target: { value: "Web 2" } });
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
      await settle();
    });
    expect(backend.callsOf("servers:saveServer")[0]![0]).toMatchObject({ id: "s1", name: "Web 2" });
    expect(screen.queryByRole("dialog", { name: /Web/ })).toBeNull();
    await act(async () => {
      actionHandler("server.edit")!("s1");
      await settle();
    });
    expect(screen.getByRole("dialog", { name: "Web 2" })).toBeTruthy();
  });

  it("opens on the field it was asked for", async () => {
    await renderApp();
    await act(async () => {
      actionHandler("server.edit")!("s1", "connection", "username");
      await settle();
    });
    const dialog = await screen.findByRole("dialog", { name: "Web" });
    expect(document.activeElement).toBe(within(dialog).getByLabelText("Username"));
  });

  it("opens a new server from the frame's action and local shells in their own dialog", async () => {
    const backend = await renderApp();
    await act(async () => {
      actionHandler("file.newServer")!();
      await settle();
    });
    expect(await screen.findByRole("dialog", { name: "New server" })).toBeTruthy();
    await act(async () => {
      actionHandler("server.edit")!("l1");
      await settle();
    });
    expect(screen.queryByRole("dialog", { name: "New server" })).toBeNull();
    const dialog = await screen.findByRole("dialog", { name: "Edit local shell entry" });
    expect((within(dialog).getByLabelText("Shell") as HTMLSelectElement).value).toBe("zsh");
    expect(within(dialog).getByLabelText("Shell").textContent).toBe("zsh (not on this PC)");
    fireEvent.change(within(dialog).getByLabelText("Environment variables (one NAME=value per line)"), { target: { value: "A=1\n2B=x" } });
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
      await settle();
    });
    expect(backend.callsOf("servers:saveServer")[0]![0]).toMatchObject({ id: "l1", protocol: "local", local: { shell: "zsh", env: [{ name: "A", value: "1" }] } });
  });
});
