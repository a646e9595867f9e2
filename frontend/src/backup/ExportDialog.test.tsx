import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { FrameProvider } from "../frame/FrameContext";
import { actionHandler } from "../frame/registrations";
import { applyLanguage } from "../i18n";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { ToastProvider } from "../ui/toast";
import { BackupHost } from "./BackupHost";

const TREE = {
  groups: [{ id: "g1", name: "Prod", order: 1 }, { id: "g1a", name: "Web", parentId: "g1", order: 1 }],
  servers: [
    { id: "s1", name: "db", host: "10.0.0.1", port: 22, groupId: "g1" },
    { id: "s2", name: "web1", host: "w1", port: 22, groupId: "g1a" },
    { id: "s3", name: "solo", host: "s", port: 22 },
  ],
};
const RESULT = { path: "/home/u/Documents/b.orbackup", fileName: "b.orbackup", sha256: "00", encrypted: true, sections: ["vault"], counts: {} };

let h: Harness;
async function mount(answers: Record<string, unknown> = {}) {
  h = await startedStore({ "servers:load": TREE, "local:open": null, ...answers });
  render(<ToastProvider><FrameProvider value={h.store}><BackupHost /></FrameProvider></ToastProvider>);
  await act(() => settle());
}
const run = async (id: string, ...args: unknown[]) => {
  await act(async () => {
    actionHandler(id)?.(...args);
    await settle();
  });
  // The dialog's code loads on first use.
  await screen.findByRole("dialog");
  await act(() => settle());
};
const dialog = () => screen.getByRole("dialog");
const type = (label: string, value: string) => fireEvent.change(within(dialog()).getByLabelText(label), { target: { value } });
const press = async (name: string | RegExp) => {
  await act(async () => {
    fireEvent.click(within(dialog()).getByRole("button", { name }));
    await settle();
  });
};
const submit = () => within(dialog()).getByRole("button", { name: /^(Export|Yes, export|Exporting…)$/ }) as HTMLButtonElement;

beforeEach(() => applyLanguage("en"));
afterEach(cleanup);

describe("export dialog", () => {
  it("picks servers in a tri-state tree and sends only the chosen ones", async () => {
    await mount({ "backup:export": RESULT });
    await run("backup.exportSettings");
    expect(screen.getByRole("heading", { name: "Export settings" })).toBeTruthy();
    const tree = within(dialog()).getByRole("tree");
    const prod = within(tree).getByLabelText("Prod") as HTMLInputElement;
    expect(prod.checked).toBe(true);
    expect(within(dialog()).getByText("3 of 3 selected")).toBeTruthy();
    fireEvent.click(within(tree).getByLabelText("web1"));
    expect(prod.indeterminate).toBe(true);
    expect((within(tree).getByLabelText("Web") as HTMLInputElement).checked).toBe(false);
    expect(within(dialog()).getByText("2 of 3 selected")).toBeTruthy();
    await press("Export");
    expect(h.backend.callsOf("backup:export")[0]![0]).toMatchObject({
      sections: ["settings", "servers", "themes", "bookmarks", "knownHosts", "batchSets"], serverIds: ["s1", "s3"], encrypt: false, password: null,
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Exported to b.orbackup.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show file location" }));
    await act(() => settle());
    expect(h.backend.callsOf("local:open")).toEqual([["/home/u/Documents"]]);
  });

  it("shows the device settings inside the app settings row, not after the vault", async () => {
    await mount();
    await run("backup.exportSettings");
    const device = within(dialog()).getByLabelText("Include device settings");
    const row = device.closest(".bk-section-row")!;
    expect(within(row as HTMLElement).getByLabelText("App settings")).toBeTruthy();
    fireEvent.click(within(dialog()).getByLabelText("App settings"));
    expect(within(dialog()).queryByLabelText("Include device settings")).toBeNull();
  });

  it("arms a vault export without a master password; a changed password disarms it", async () => {
    await mount({ "backup:export": RESULT, "vault:status": { initialized: true, unlocked: true, masterPasswordEnabled: false } });
    await run("backup.exportVault", ["a1", "a2"]);
    expect(within(dialog()).queryByRole("tree")).toBeNull();
    expect(within(dialog()).getByText(/Exporting 2 vault accounts\./)).toBeTruthy();
    const encrypt = within(dialog()).getByLabelText("Encrypt the file with a password") as HTMLInputElement;
    expect([encrypt.checked, encrypt.disabled]).toEqual([true, true]);
    type("Export password", "aaaaaaaaaaaa");
    expect(within(dialog()).getByText("Password strength: Very weak")).toBeTruthy();
    expect(submit().disabled).toBe(true);
    type("Confirm password", "aaaaaaaaaaaa");
    await press("Export");
    expect(h.backend.callsOf("backup:export")).toHaveLength(0);
    expect(submit().textContent).toBe("Yes, export");
    expect(within(dialog()).getByText("This file will hold your passwords and keys")).toBeTruthy();
    type("Export password", "aaaaaaaaaaaab");
    type("Confirm password", "aaaaaaaaaaaab");
    expect(submit().textContent).toBe("Export");
    await press("Export");
    await press("Yes, export");
    expect(h.backend.callsOf("backup:export")[0]![0]).toEqual({
      sections: ["vault"], serverIds: null, vaultAccountIds: ["a1", "a2"], includeDeviceSettings: false, encrypt: true,
      password: "aaaaaaaaaaaab", masterPassword: null,
    });
  });

  it("keeps the dialog when the save dialog is cancelled, clearing only the master password; shows an error as text", async () => {
    const replies: unknown[] = [null];
    await mount({ "vault:status": { initialized: true, unlocked: false, masterPasswordEnabled: true } });
    h.backend.on("backup:export", () => {
      const next = replies.shift();
      if (next === undefined) throw { code: "failed", message: "The master password is incorrect." };
      return next;
    });
    await run("backup.exportVault");
    type("Export password", "correct horse battery");
    type("Confirm password", "correct horse battery");
    expect(within(dialog()).getByRole("button", { name: "Export" }).dataset.tip).toBe("Enter the master password.");
    type("Master password", "master");
    await press("Export");
    expect(h.backend.callsOf("backup:export")[0]![0]).toMatchObject({ masterPassword: "master", password: "correct horse battery" });
    expect((within(dialog()).getByLabelText("Master password") as HTMLInputElement).value).toBe("");
    expect((within(dialog()).getByLabelText("Export password") as HTMLInputElement).value).toBe("correct horse battery");
    type("Master password", "wrong");
    await press("Export");
    expect(within(dialog()).getByRole("alert").textContent).toBe("The master password is incorrect.");
  });

  it("opens with the sections the policy allows, and a group's servers from the sidebar, in Korean", async () => {
    await mount({
      "policy:get": { active: true, locked: [], message: "회사 정책으로 막혔습니다.", portability: { settingsExport: false } },
      "settings:load": { ui: { language: "ko" }, terminal: {} },
    });
    await run("backup.exportSettings", { serverIds: ["s2"] });
    expect(screen.getByRole("heading", { name: "그룹 내보내기" })).toBeTruthy();
    const boxes = within(dialog()).getAllByRole("checkbox").slice(0, 7) as HTMLInputElement[];
    expect(boxes.map((b) => b.checked)).toEqual([false, false, false, false, false, false, false]);
    expect(boxes.map((b) => b.disabled)).toEqual([true, true, true, true, true, true, false]);
    expect(within(dialog()).getAllByText("회사 정책으로 막혔습니다.").length).toBe(6);
    expect((within(dialog()).getByRole("button", { name: "내보내기" }) as HTMLButtonElement).dataset.tip).toBe("내보낼 항목을 하나 이상 고르세요.");
  });
});
