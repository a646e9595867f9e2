import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { FrameProvider, useFrameState } from "../frame/FrameContext";
import { registerAction } from "../frame/registrations";
import { applyLanguage } from "../i18n";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { ToastProvider } from "../ui/toast";
import { ImportView } from "./ImportView";
import { importFound } from "./start";
import { choose } from "../test/choose";

function ImportTabs() {
  const { layout } = useFrameState();
  return <>{layout.tabs.filter((t) => t.kind === "import").map((t) => <ImportView key={t.id} tab={t} active />)}</>;
}

let h: Harness;
async function mount(answers: Record<string, unknown> = {}) {
  h = await startedStore({ "backup:discard": null, ...answers });
  render(<ToastProvider><FrameProvider value={h.store}><ImportTabs /></FrameProvider></ToastProvider>);
}
const open = async (kind = "orbackup", path = "/home/u/a.orbackup") => {
  await act(async () => {
    importFound(h.store, kind as never, path);
    await settle();
  });
};
const click = async (name: string | RegExp, root: HTMLElement = document.body) => {
  await act(async () => {
    fireEvent.click(within(root).getByRole("button", { name }));
    await settle();
  });
};
const importTabs = () => h.store.getState().layout.tabs.filter((t) => t.kind === "import");

const VAULT_SECTION = {
  section: "vault", counts: { new: 1, same: 0, different: 0, policy: 0, invalid: 0 },
  rows: [{ key: "acc:1", section: "vault", status: "new", label: "deploy", defaultAction: "import", allowedActions: ["import", "skip"] }],
};
const vaultPreview = (passwords: number, keys: number) =>
  ({ ...PREVIEW, vaultSecrets: { passwords, keys, needs: "masterPassword" }, sections: [VAULT_SECTION] });
const HOST_KEY = { before: "SHA256:trusted", after: "SHA256:fromfile" };
const PREVIEW = {
  kind: "preview", previewId: "p1", source: { kind: "orbackup", path: "/home/u/a.orbackup" }, fileName: "a.orbackup",
  encrypted: true, integrityOk: true, warnings: [], createdAt: "2026-01-02T03:04:05.000Z", appVersion: "1.2.0", platform: "linux",
  sections: [
    {
      section: "knownHosts", counts: { new: 1, same: 0, different: 1, policy: 0, invalid: 0 },
      rows: [
        { key: "kh:1", section: "knownHosts", status: "different", label: "<img src=x onerror=alert(1)>", defaultAction: "keep",
          allowedActions: ["import", "keep", "skip"], hostKeyChange: HOST_KEY, changes: [{ field: "key", before: "SHA256:trusted", after: "SHA256:fromfile" }] },
        { key: "kh:2", section: "knownHosts", status: "new", label: "[b.example]:22", defaultAction: "import", allowedActions: ["import", "skip"] },
      ],
    },
  ],
};

beforeEach(() => applyLanguage("en"));
afterEach(cleanup);

describe("import tab", () => {
  it("asks for the file password until it opens the file, showing the error under the field", async () => {
    const answers = [{ kind: "needsPassword" }, { kind: "needsPassword", error: "The password is wrong or the file is damaged." }, PREVIEW];
    await mount({});
    h.backend.on("backup:preview", () => answers.shift());
    await open();
    const dialog = screen.getByRole("dialog", { name: "File password" });
    expect(within(dialog).queryByRole("alert")).toBeNull();
    fireEvent.change(within(dialog).getByLabelText("Password"), { target: { value: "wrong" } });
    await click("Open", dialog);
    expect(within(screen.getByRole("dialog", { name: "File password" })).getByRole("alert").textContent).toBe("The password is wrong or the file is damaged.");
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "right" } });
    await click("Open");
    expect(h.backend.callsOf("backup:preview").map((args) => args[1])).toEqual([undefined, "wrong", "right"]);
    expect(screen.getByRole("heading", { name: "Import preview" })).toBeTruthy();
    expect(screen.getByText("Encrypted")).toBeTruthy();
  });

  it("discards a preview that arrives after its tab closed, and the old one when the file is opened again", async () => {
    let release: (v: unknown) => void = () => undefined;
    await mount({});
    h.backend.on("backup:preview", () => new Promise((resolve) => (release = resolve)));
    await open();
    expect(screen.getByText("Reading the file…")).toBeTruthy();
    await act(async () => {
      await h.store.closeTab(importTabs()[0]!.id);
      await settle();
    });
    await act(async () => {
      release({ ...PREVIEW, previewId: "late" });
      await settle();
    });
    expect(h.backend.callsOf("backup:discard")).toEqual([["late"]]);

    h.backend.answer("backup:preview", PREVIEW);
    await open();
    h.backend.answer("backup:preview", { ...PREVIEW, previewId: "p2" });
    await open();
    expect(importTabs()).toHaveLength(1);
    expect(h.backend.callsOf("backup:discard")).toEqual([["late"], ["p1"]]);
  });

  it("unlocks the vault when the file brings accounts, then reads it again with the file password it used", async () => {
    const answers = [{ kind: "needsPassword" }, { kind: "vaultLocked" }, PREVIEW];
    const unlocks = [
      { initialized: true, unlocked: false, masterPasswordEnabled: true },
      { initialized: true, unlocked: true, masterPasswordEnabled: true },
    ];
    await mount({ "vault:status": { initialized: true, unlocked: false, masterPasswordEnabled: true } });
    h.backend.on("backup:preview", () => answers.shift());
    h.backend.on("vault:unlock", () => unlocks.shift());
    await open();
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "file-pw" } });
    await click("Open");
    const unlock = await screen.findByRole("dialog", { name: "Unlock vault" });
    fireEvent.change(within(unlock).getByLabelText("Master password"), { target: { value: "m1" } });
    await click("Unlock", unlock);
    expect(within(unlock).getByText("The vault is still locked.")).toBeTruthy();
    fireEvent.change(within(unlock).getByLabelText("Master password"), { target: { value: "m2" } });
    await click("Unlock", unlock);
    expect(h.backend.callsOf("vault:unlock").map((a) => a[0])).toEqual(["m1", "m2"]);
    expect(h.backend.callsOf("backup:preview").map((a) => a[1])).toEqual([undefined, "file-pw", "file-pw"]);
    expect(screen.getByRole("heading", { name: "Import preview" })).toBeTruthy();
    expect(h.store.getState().vault).toMatchObject({ unlocked: true });
  });

  it("replaces a host key only after consent, applies, and shows the result; file texts stay text", async () => {
    await mount({
      "backup:preview": PREVIEW,
      "backup:apply": { added: 1, replaced: 1, kept: 0, duplicated: 0, skippedPolicy: 0, serversCreated: 2, warnings: ["Theme \"x\": bad"], backup: "pre-import-20260102-030405" },
    });
    await open();
    expect(screen.getByText("<img src=x onerror=alert(1)>", { selector: ".bk-label" })).toBeTruthy();
    expect(document.querySelector("img")).toBeNull();
    const row = document.querySelector<HTMLElement>('[data-row="kh:1"]')!;
    const select = within(row).getByRole("combobox") as HTMLSelectElement;
    expect(select.value).toBe("keep");
    expect(screen.getByRole("button", { name: "Apply (1)" })).toBeTruthy();

    choose(select, "import");
    await act(async () => settle());
    const dialog = screen.getByRole("dialog", { name: "Replace the host key?" });
    expect(within(dialog).getByText("SHA256:fromfile")).toBeTruthy();
    const replace = within(dialog).getByRole("button", { name: "Replace with imported key" }) as HTMLButtonElement;
    expect(replace.disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("checkbox"));
    await click("Replace with imported key", dialog);
    expect(select.value).toBe("import");

    await click("Apply (2)");
    expect(h.backend.callsOf("backup:apply")).toEqual([["p1", {
      mode: "merge", sections: ["knownHosts"], actions: { "kh:1": "import", "kh:2": "import" }, clearMissingPaths: true,
    }]]);
    expect(screen.getByRole("heading", { name: "Import finished" })).toBeTruthy();
    expect(screen.getByText("2 servers also added")).toBeTruthy();
    expect(screen.getByText("Theme \"x\": bad")).toBeTruthy();
    expect(screen.getByText(/You can undo it in Settings/)).toBeTruthy();
    // An applied preview is the back end's to drop.
    await click("Close");
    expect(h.backend.callsOf("backup:discard")).toEqual([]);
  });

  it("counts the passwords and keys a backup brings and asks for a master password before applying them", async () => {
    const answers = [false, true];
    const off = registerAction("vault.requestMasterSetup", () => answers.shift());
    try {
      await mount({ "backup:preview": vaultPreview(11, 1), "backup:apply": { added: 12, replaced: 0, kept: 0, duplicated: 0, skippedPolicy: 0, serversCreated: 0, warnings: [] } });
      await open();
      expect(screen.getByText("This backup brings 11 saved passwords and 1 key.")).toBeTruthy();
      expect(screen.getByText(/^The vault has no master password yet/)).toBeTruthy();
      await click("Apply (1)");  // the setup is closed without a password: nothing is applied
      expect(h.backend.callsOf("backup:apply")).toEqual([]);
      expect(screen.getByRole("alert").textContent).toMatch(/^Nothing was imported: no master password was set\./);
      await click("Apply (1)");
      expect(h.backend.callsOf("backup:apply")).toHaveLength(1);
      expect(screen.getByRole("heading", { name: "Import finished" })).toBeTruthy();
    } finally {
      off();
    }
  });

  it("says what the vault needs in Korean too", async () => {
    await mount({ "settings:load": { ui: { language: "ko" }, terminal: {} }, "backup:preview": vaultPreview(2, 0) });
    await open();
    expect(screen.getByText("이 백업에는 저장된 비밀번호 2개와 키 0개가 들어 있습니다.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "마스터 비밀번호 설정" })).toBeTruthy();
  });

  // Another tool's file is no backup; a section's counts read as a count of each status.
  it.each([
    ["en", "This file brings 1 saved password and 2 keys.", "New: 1", "Same: 108"],
    ["ko", "이 파일에는 저장된 비밀번호 1개와 키 2개가 들어 있습니다.", "새 항목 1개", "같음 108개"],
  ])("names what another tool's file brings and counts each section's rows (%s)", async (language, brings, newCount, sameCount) => {
    const preview = {
      ...vaultPreview(1, 2), source: { kind: "ssh-config", path: "/home/u/.ssh/config" },
      sections: [{ ...VAULT_SECTION, counts: { new: 1, same: 108, different: 0, policy: 0, invalid: 0 } }],
    };
    await mount({ "settings:load": { ui: { language }, terminal: {} }, "backup:preview": preview });
    await open("ssh-config", "/home/u/.ssh/config");
    expect(screen.getByText(brings)).toBeTruthy();
    const head = document.querySelector(".bk-section-head .bk-counts")!;
    expect(head.textContent).toBe(`${newCount} · ${sameCount}`);
  });

  it("shows a failed apply above the buttons and stays ready; replace waits for the typed word", async () => {
    await mount({ "backup:preview": PREVIEW });
    h.backend.on("backup:apply", () => {
      throw { code: "failed", message: "The preview has expired. Load the file again." };
    });
    await open();
    await click("Apply (1)");
    expect(screen.getByRole("alert").textContent).toBe("The preview has expired. Load the file again.");
    const mode = screen.getByLabelText("Import mode");
    choose(mode, "replace");
    await act(async () => {
      await settle();
    });
    const apply = screen.getByRole("button", { name: "Apply full replace" }) as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
    expect(screen.getByText("Type \"replace\" to confirm the full replace.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Type \"replace\" to confirm"), { target: { value: " replace " } });
    expect(apply.disabled).toBe(false);
  });

  it("shows why a file can't be opened, in Korean too", async () => {
    await mount({ "settings:load": { ui: { language: "ko" }, terminal: {} } });
    h.backend.on("backup:preview", () => {
      throw { code: "failed", message: "백업 파일이 아닙니다." };
    });
    await open("putty", "/x.reg");
    expect(screen.getByText("파일을 열 수 없습니다.")).toBeTruthy();
    expect(screen.getByText("백업 파일이 아닙니다.")).toBeTruthy();
    expect(importTabs()[0]!.title).toBe("가져오기: PuTTY / KiTTY");
    await click("탭 닫기");
    expect(importTabs()).toHaveLength(0);
  });
});
