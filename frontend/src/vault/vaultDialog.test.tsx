import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { createFacade, type Facade } from "../ipc/facade";
import { Frame } from "../frame/Frame";
import type { ServerTree } from "../frame/catalogue";
import { actionHandler, registerFrameSlot } from "../frame/registrations";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";
import { installEscapeHandler } from "../ui/layers";
import { ToastProvider } from "../ui/toast";
import { entersSecret, formFrom, saveInput } from "./accountForm";
import { confirmationList, filterRows, groupPaths, joinRows, sortRows, storageBadge } from "./accounts";
import type { AccountSummary, VaultStatus } from "./model";
import { VaultDialog, type VaultDialogProps } from "./VaultDialog";
import { VaultHost } from "./VaultHost";

let backend: FakeBackend;
let api: Facade;

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
  backend = installFakeBackend();
  backend.answer("window:setContentProtected", true);
  api = createFacade();
});

const TREE: ServerTree = {
  groups: [
    { id: "g1", name: "Prod" },
    { id: "g2", name: "Web", parentId: "g1" },
    { id: "g3", name: "Lab" },
  ],
  servers: [
    { id: "s1", name: "alpha", host: "alpha.example.net", port: 22, groupId: "g2" },
    { id: "s2", name: "", host: "beta.lab.local", port: 2222, groupId: "g3" },
  ],
};

const acc = (id: string, patch: Partial<AccountSummary> = {}): AccountSummary => ({
  id, serverId: null, username: `user-${id}`, kind: "password", hasPrivateKey: false, hasSecret: true, updatedAt: 1, ...patch,
});

describe("account rows", () => {
  const rows = joinRows([acc("a", { serverId: "s1" }), acc("b", { serverId: "s2", note: "Backup" }), acc("c"), acc("d", { serverId: "gone" })], TREE.servers);

  it("filters by search text and by group with its sub-groups", () => {
    const ids = (r: typeof rows) => r.map((x) => x.account.id);
    expect(ids(filterRows(rows, " LAB.loc ", "", TREE))).toEqual(["b"]);
    expect(ids(filterRows(rows, "backup", "", TREE))).toEqual(["b"]);
    expect(ids(filterRows(rows, "", "g1", TREE))).toEqual(["a"]);
    expect(ids(filterRows(rows, "", "__none__", TREE))).toEqual(["c", "d"]);
    expect(groupPaths(TREE.groups).map((g) => g.path)).toEqual(["Prod", "Prod / Web", "Lab"]);
  });

  it("sorts by server with accounts without one last, and by padded port", () => {
    expect(sortRows(rows, "server", true).map((r) => r.account.id)).toEqual(["a", "b", "c", "d"]);
    expect(sortRows(rows, "server", false).map((r) => r.account.id).slice(0, 2)).toEqual(["b", "a"]);
  });

  it("lists five accounts and counts the others", () => {
    const many = joinRows(Array.from({ length: 7 }, (_, i) => acc(`x${i}`, { serverId: "s1" })), TREE.servers);
    const list = confirmationList(many);
    expect(list.lines).toHaveLength(5);
    expect(list.lines[0]).toBe("alpha · user-x0");
    expect(list.more).toBe(2);
  });

  it.each<[Partial<AccountSummary>, string]>([
    [{ source: "external" }, "External: (locked)"],
    [{ source: "external", external: { locked: true } }, "External: (locked)"],
    [{ source: "external", external: { profileId: "p1", itemName: "db" } }, "External: (no profile)"],
    [{ source: "external", external: { profileId: "p1", itemName: "db", profileName: "Team" } }, "External: Team / db"],
    [{}, "Saved locally"],
    [{ hasSecret: false }, "None"],
    [{ kind: "key", hasSecret: false, hasPrivateKey: true }, "Saved locally"],
  ])("storage badge of %j", (patch, text) => {
    expect(storageBadge(acc("a", patch))).toBe(text);
  });
});

describe("account form", () => {
  it.each<[string, Partial<ReturnType<typeof formFrom>>, AccountSummary | null, boolean, Record<string, unknown>]>([
    ["new password", { username: " root ", secret: "pw", note: " n " }, null, false,
      { serverId: null, username: "root", kind: "password", note: "n", secret: "pw" }],
    ["external-only password", { username: "root", secret: "pw" }, null, true,
      { serverId: null, username: "root", kind: "password", note: "" }],
    ["linked account", { username: "root", secret: "pw" }, acc("a", { source: "external" }), false,
      { id: "a", serverId: null, username: "root", kind: "password", note: "" }],
    ["key", { serverId: "s1", username: "git", kind: "key", privateKey: "KEY", keyPath: " ~/.ssh/k ", loginPassword: "lp" }, null, true,
      { serverId: "s1", username: "git", kind: "key", note: "", privateKey: "KEY", keyPath: "~/.ssh/k", loginPassword: "lp" }],
    ["key without new secrets", { username: "git", kind: "key" }, acc("k", { kind: "key" }), false,
      { id: "k", serverId: null, username: "git", kind: "key", note: "", keyPath: "" }],
  ])("%s", (_name, patch, editing, externalOnly, input) => {
    expect(saveInput({ ...formFrom(editing), ...patch }, editing, externalOnly)).toEqual(input);
  });

  it("counts only secrets that would be stored", () => {
    expect(entersSecret({ ...formFrom(null), secret: "pw" }, true)).toBe(false);
    expect(entersSecret({ ...formFrom(null), secret: "pw" }, false)).toBe(true);
    expect(entersSecret({ ...formFrom(null), kind: "key", loginPassword: "x" }, true)).toBe(true);
  });
});

const OPEN: VaultStatus = { initialized: true, unlocked: true, masterPasswordEnabled: true, osBackend: "secret_service", osStorageWeak: false, recovery: { id: "AB" } };

function renderDialog(status: VaultStatus, accounts: AccountSummary[], extra: Partial<VaultDialogProps> = {}) {
  let current: unknown = status;
  backend.on("vault:status", () => current);
  backend.on("vault:list", () => accounts);
  const props = {
    api, tree: TREE, settings: { vault: {} }, policy: null,
    onStatus: vi.fn((s: unknown) => (current = s)), onSaveSettings: vi.fn(async () => undefined), onLocked: vi.fn(), onClose: vi.fn(),
    ...extra,
  };
  const view = render(<VaultDialog {...props} status={status} />);
  return { props, rerender: (s: VaultStatus) => view.rerender(<VaultDialog {...props} status={s} />) };
}
const click = async (name: string | RegExp, scope: HTMLElement = document.body) => {
  await act(async () => {
    fireEvent.click(within(scope).getAllByRole("button", { name }).at(-1)!);
    await settle();
  });
};
const main = () => screen.getAllByRole("dialog", { name: "Vault" })[0]!;

describe("vault dialog", () => {
  it("shows only the unlock form while locked and loads the list after unlocking", async () => {
    backend.answer("vault:unlock", OPEN);
    const { props, rerender } = renderDialog({ ...OPEN, unlocked: false }, [acc("a", { serverId: "s1" })]);
    await act(async () => settle());
    expect(screen.getByText("The vault is locked. Enter your master password.")).toBeTruthy();
    expect(backend.callsOf("vault:list")).toEqual([]);
    fireEvent.change(screen.getByLabelText("Master password"), { target: { value: "pw" } });
    await click("Unlock");
    expect(backend.callsOf("vault:unlock")).toEqual([["pw"]]);
    expect(props.onStatus).toHaveBeenLastCalledWith(OPEN);
    rerender(OPEN);
    await act(async () => settle());
    expect(backend.callsOf("vault:list")).toHaveLength(1);
    expect(screen.getByText("user-a")).toBeTruthy();
  });

  it("says why the keyring was not reached, and opens on the keys when asked to", async () => {
    renderDialog({ ...OPEN, masterPasswordEnabled: false, osBackend: "unavailable", osStorageWeak: true, osUnavailableReason: "keyring: the default keyring is locked" },
      []);
    await act(async () => settle());
    expect(screen.getByText("The OS secure storage (keyring) was not reached: keyring: the default keyring is locked")).toBeTruthy();
    cleanup();
    renderDialog(OPEN, [], { startWithKeys: true });
    expect(await screen.findByRole("dialog", { name: "Manage keys" })).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: "Vault" })).toBeNull();
  });

  it("does not count a selected account that the search hides when deleting", async () => {
    backend.answer("vault:remove", null);
    renderDialog(OPEN, [acc("a", { serverId: "s1" }), acc("b", { serverId: "s2" })]);
    await act(async () => settle());
    fireEvent.click(screen.getByText("user-a"));
    fireEvent.click(screen.getByText("user-b"), { ctrlKey: true });
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "beta" } });
    await click("Delete", main());
    const confirm = screen.getByRole("dialog", { name: "Delete accounts?" });
    expect(within(confirm).getByText("Deletes the selected account from the vault. This can't be undone.")).toBeTruthy();
    expect(within(confirm).getByText("beta.lab.local · user-b")).toBeTruthy();
    await click("Delete", confirm);
    expect(backend.callsOf("vault:remove")).toEqual([[["b"]]]);
    expect(screen.getByRole("status").textContent).toBe("Deleted 1 account.");
  });

  it("offers the link only for one password account, and says so in its tool tip", async () => {
    renderDialog(OPEN, [acc("a", { serverId: "s1" }), acc("b", { serverId: "s2", kind: "key" })]);
    await act(async () => settle());
    const link = () => within(main()).getByRole("button", { name: "Link to item" });
    const state = () => [(link() as HTMLButtonElement).disabled, link().getAttribute("data-tip")];
    expect(state()).toEqual([true, "Select one password account"]);
    fireEvent.click(screen.getByText("user-b"));
    expect(state()).toEqual([true, "Select one password account"]);
    fireEvent.click(screen.getByText("user-a"));
    expect(state()).toEqual([false, "Take this account's password from an item of an external password manager"]);
    fireEvent.click(screen.getByText("user-b"), { ctrlKey: true });
    expect(state()).toEqual([true, "Select one password account"]);
  });

  it.each([
    [false, [], "There is no external password manager profile. Add one in Settings first.", false],
    [false, [{ id: "p1", name: "Team", kind: "bitwarden" }], null, true],
    [true, [], null, true],
  ])("with settings reachable %s and profiles %j, Link shows %j or the picker", async (canOpen, profiles, error, picker) => {
    backend.on("extpm:list", () => ({ profiles }));
    backend.on("extpm:search", () => ({ items: [] }));
    renderDialog(OPEN, [acc("a", { serverId: "s1" })], { canOpenExtpmSettings: canOpen });
    await act(async () => settle());
    fireEvent.click(screen.getByText("user-a"));
    await click("Link to item", main());
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(error);
    expect(screen.queryByRole("dialog", { name: "Link to a password manager item" }) !== null).toBe(picker);
  });

  it("stops erasing at the first failure and does not reload", async () => {
    let n = 0;
    backend.on("vault:clearSecret", () => {
      if (++n === 2) throw { code: "failed", message: "Disk full." };
      return {};
    });
    renderDialog(OPEN, [acc("a"), acc("b"), acc("c")]);
    await act(async () => settle());
    fireEvent.click(screen.getByText("user-a"));
    fireEvent.click(screen.getByText("user-b"), { ctrlKey: true });
    fireEvent.click(screen.getByText("user-c"), { ctrlKey: true });
    await click("Erase secret", main());
    await click("Erase secret", screen.getByRole("dialog", { name: "Erase stored secrets?" }));
    expect(backend.callsOf("vault:clearSecret")).toEqual([["a"], ["b"]]);
    expect(screen.getByRole("alert").textContent).toContain("Disk full.");
    expect(backend.callsOf("vault:list")).toHaveLength(1);
  });

  it("shows a revealed secret inline and hides it after 30 seconds, on leaving the window or when locked", async () => {
    backend.answer("vault:reveal", { secret: "hunter2" });
    const { rerender } = renderDialog(OPEN, [acc("a", { serverId: "s1" })]);
    await act(async () => settle());
    const reveal = async () => {
      await click("Show password", main());
      fireEvent.change(screen.getByLabelText("Master password"), { target: { value: "pw" } });
      await click("OK");
    };
    await reveal();
    expect(document.querySelector("[data-secret]")!.textContent).toBe("hunter2");
    expect(screen.getByText("30 s")).toBeTruthy();
    act(() => void window.dispatchEvent(new Event("blur")));
    expect(document.querySelector("[data-secret]")).toBeNull();
    await reveal();
    rerender({ ...OPEN, unlocked: false });
    expect(document.querySelector("[data-secret]")).toBeNull();
    rerender(OPEN);
    await act(async () => settle());
    vi.useFakeTimers();
    try {
      await reveal();
      act(() => void vi.advanceTimersByTime(30_000));
      expect(document.querySelector("[data-secret]")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
    expect(backend.callsOf("window:setContentProtected").at(-1)).toEqual([false]);
  });

  it("asks for a master password before saving a new password to a vault without one; cancelling saves nothing", async () => {
    backend.answer("vault:save", acc("n", { username: "root" }));
    renderDialog({ ...OPEN, masterPasswordEnabled: false, recovery: undefined }, []);
    await act(async () => settle());
    await click("Add", main());
    const editor = screen.getByRole("dialog", { name: "Add account" });
    fireEvent.change(within(editor).getByLabelText("Username"), { target: { value: "root" } });
    fireEvent.change(within(editor).getByLabelText("Password"), { target: { value: "pw" } });
    await click("Save", editor);
    expect(screen.getByRole("dialog", { name: "Set master password" })).toBeTruthy();
    await click("Cancel", screen.getByRole("dialog", { name: "Set master password" }));
    expect(backend.callsOf("vault:save")).toEqual([]);
    expect(screen.getByRole("dialog", { name: "Add account" })).toBeTruthy();
  });

  it("shows the policy note instead of the password field under the external-only policy", async () => {
    backend.on("vault:save", (input) => ({ ...acc("a"), ...(input as object) }));
    renderDialog(OPEN, [acc("a")], { policy: { externalPm: { requireExternal: true } } });
    await act(async () => settle());
    fireEvent.doubleClick(screen.getByText("user-a"));
    const editor = screen.getByRole("dialog", { name: "Edit account" });
    expect(within(editor).queryByLabelText("Password")).toBeNull();
    expect(within(editor).getByText(/Policy: use an external password manager/)).toBeTruthy();
    await click("Save", editor);
    expect(backend.callsOf("vault:save")).toEqual([[{ id: "a", serverId: null, username: "user-a", kind: "password", note: "" }]]);
    expect(screen.getByRole("status").textContent).toBe("Saved the account user-a.");
  });

  it("asks for the required recovery key once on opening", async () => {
    backend.answer("vault:recoveryCreate", { code: "VHRK-AAAAA" });
    renderDialog({ ...OPEN, recovery: undefined, recoveryPolicy: "required" }, []);
    await act(async () => settle());
    const create = screen.getByRole("dialog", { name: "Create a recovery key" });
    expect(within(create).getByText("Create a recovery key. Even if you forget your master password, this key reopens the vault.")).toBeTruthy();
    await click("Later", create);
    expect(screen.queryByRole("dialog", { name: "Create a recovery key" })).toBeNull();
    expect(screen.getByText("A recovery key is required by your admin policy.")).toBeTruthy();
  });

  it("stores the reminder's dismissal, and hides it with Later for the rest of the page", async () => {
    const band = "Create a recovery key. Even if you forget your master password, you can reopen the vault.";
    const first = renderDialog({ ...OPEN, recovery: undefined }, []);
    await act(async () => settle());
    await click("Don't show again", main());
    expect(first.props.onSaveSettings).toHaveBeenCalledWith({ vault: { recoveryNoticeDismissed: true } });
    await click("Later", main());
    expect(screen.queryByText(band)).toBeNull();
    cleanup();
    renderDialog({ ...OPEN, recovery: undefined }, []);
    await act(async () => settle());
    expect(screen.getByText("0 accounts")).toBeTruthy();
    expect(screen.queryByText(band)).toBeNull();
  });

  it("gives the focus back to the vault dialog after a first master password and a skipped recovery key, so Escape closes it", async () => {
    const uninstall = installEscapeHandler();
    try {
      const set: VaultStatus = { ...OPEN, recovery: undefined, recoveryPolicy: "optional" };
      backend.answer("vault:setMaster", set);
      const { props } = renderDialog({ ...OPEN, masterPasswordEnabled: false, recovery: undefined, recoveryPolicy: "optional" }, [acc("a")], { onExport: vi.fn() });
      await act(async () => settle());
      await click("Set master password", main());
      const dialog = screen.getByRole("dialog", { name: "Set master password" });
      fireEvent.change(within(dialog).getByLabelText("New password (at least 8 characters)"), { target: { value: "correct horse 9" } });
      fireEvent.change(within(dialog).getByLabelText("Confirm new password"), { target: { value: "correct horse 9" } });
      await click("Set", dialog);
      await click("Skip", screen.getByRole("dialog", { name: "Create a recovery key" }));
      const finished = screen.getByRole("dialog", { name: "Setup finished" });
      expect(finished.contains(document.activeElement)).toBe(true);
      await click("Close", finished);
      expect(main().contains(document.activeElement)).toBe(true);
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      expect(props.onClose).toHaveBeenCalled();
    } finally {
      uninstall();
    }
  });

  it("locks and tells the window", async () => {
    backend.answer("vault:lock", { ...OPEN, unlocked: false });
    const { props } = renderDialog(OPEN, []);
    await act(async () => settle());
    await click("Lock", main());
    expect(backend.callsOf("vault:lock")).toEqual([[]]);
    expect(props.onLocked).toHaveBeenCalled();
  });
});

describe("vault host", () => {
  let off: () => void;
  beforeEach(() => {
    off = registerFrameSlot("vault", VaultHost);
  });
  afterEach(() => act(() => off()));

  async function startFrame(overrides: Record<string, unknown>) {
    answerStart(backend, overrides);
    render(<ToastProvider><Frame api={api} /></ToastProvider>);
    await act(async () => settle());
  }

  it("opens the vault dialog from the activity rail; Lock closes it with a notice", async () => {
    await startFrame({ "vault:status": OPEN, "vault:list": [], "vault:lock": { ...OPEN, unlocked: false } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Vault" }));
      await settle();
    });
    expect(screen.getByRole("dialog", { name: "Vault" })).toBeTruthy();
    expect(backend.callsOf("vault:list")).toHaveLength(1);
    await click("Lock", screen.getByRole("dialog", { name: "Vault" }));
    expect(screen.queryByRole("dialog", { name: "Vault" })).toBeNull();
    expect(screen.getByText("The vault is locked.")).toBeTruthy();
  });

  it("loads the catalogue again when the vault window closes", async () => {
    await startFrame({ "vault:status": OPEN, "vault:list": [] });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Vault" }));
      await settle();
    });
    const loads = backend.callsOf("servers:load").length;
    backend.answer("servers:load", TREE);
    await click("Close", screen.getByRole("dialog", { name: "Vault" }));
    await act(async () => settle());
    expect(backend.callsOf("servers:load")).toHaveLength(loads + 1);
    expect(screen.getByRole("button", { name: "Vault" })).toBeTruthy();
  });

  it("opened for a server's key, fills the import with its server and user, and Escape goes back past the key list, not to the vault", async () => {
    const uninstall = installEscapeHandler();
    try {
      await startFrame({ "vault:status": OPEN, "vault:list": [], "servers:load": TREE });
      await act(async () => {
        actionHandler("tools.vault")!("keys", { serverId: "s1", username: "deploy" });
        await settle();
      });
      const manager = await screen.findByRole("dialog", { name: "Manage keys" });
      expect(screen.queryByRole("dialog", { name: "Vault" })).toBeNull();
      await click("Import key", manager);
      const dialog = await screen.findByRole("dialog", { name: "Import key" });
      expect((within(dialog).getByLabelText("Server") as HTMLSelectElement).value).toBe("s1");
      expect((within(dialog).getByLabelText("Username") as HTMLInputElement).value).toBe("deploy");
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      await act(async () => settle());
      expect(screen.queryByRole("dialog", { name: "Import key" })).toBeNull();
      expect(screen.getByRole("dialog", { name: "Manage keys" })).toBeTruthy();
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      await act(async () => settle());
      expect(screen.queryByRole("dialog")).toBeNull();
    } finally {
      uninstall();
    }
  });

  it("shows one unlock prompt for two features and answers both", async () => {
    await startFrame({ "vault:status": { ...OPEN, unlocked: false }, "vault:unlock": OPEN });
    let answers: Promise<unknown>[] = [];
    await act(async () => {
      answers = [actionHandler("vault.requestUnlock")!() as Promise<unknown>, actionHandler("vault.requestUnlock")!() as Promise<unknown>];
      await settle();
    });
    expect(await screen.findAllByRole("dialog", { name: "Unlock vault" })).toHaveLength(1);
    fireEvent.change(screen.getByLabelText("Master password"), { target: { value: "pw" } });
    await click("Unlock");
    expect(await Promise.all(answers)).toEqual([true, true]);
    expect(backend.callsOf("vault:unlock")).toEqual([["pw"]]);
    expect(screen.queryByRole("dialog", { name: "Unlock vault" })).toBeNull();
  });
});
