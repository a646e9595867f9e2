import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { createFacade, type Facade } from "../ipc/facade";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import { ForgotPassword } from "./ForgotPassword";
import { MasterPasswordDialog } from "./MasterPasswordDialog";
import type { AccountSummary } from "./model";
import { RecoveryDisplay } from "./RecoveryDisplay";
import { RecoveryManage, RotateKeyDialog } from "./RecoveryManage";
import { ResetDialog } from "./ResetDialog";
import { RevealDialog } from "./RevealDialog";
import { UnlockPrompt } from "./UnlockPrompt";

let backend: FakeBackend;
let api: Facade;

beforeEach(() => {
  applyLanguage("en");
  backend = installFakeBackend();
  backend.answer("window:setContentProtected", true);
  api = createFacade();
});

const CODE = "VHRK-ABCDE-12345-FGHJK-67890-MNPQR-STV";
const wrong = () => {
  throw { code: "failed", message: "Wrong master password." };
};
const dialog = (name: string | RegExp) => screen.getByRole("dialog", { name });
const button = (name: string | RegExp, within_: HTMLElement = document.body) => within(within_).getByRole("button", { name });
const type = (label: string | RegExp, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const click = async (name: string | RegExp) => {
  await act(async () => {
    fireEvent.click(screen.getAllByRole("button", { name }).at(-1)!);
    await settle();
  });
};

describe("unlock prompt", () => {
  it("keeps the prompt with the error after a wrong password, then answers true", async () => {
    const outcome = vi.fn();
    const statuses: unknown[] = [];
    backend.on("vault:unlock", (password) => (password === "right-one" ? { masterPasswordEnabled: true, unlocked: true } : wrong()));
    render(<UnlockPrompt api={api} status={{ masterPasswordEnabled: true }} onStatus={(s) => statuses.push(s)} onOutcome={outcome} />);
    expect((button("Unlock") as HTMLButtonElement).disabled).toBe(true);
    type("Master password", "nope");
    await click("Unlock");
    expect(screen.getByRole("alert").textContent).toContain("Wrong master password.");
    expect(outcome).not.toHaveBeenCalled();
    type("Master password", "right-one");
    await click("Unlock");
    expect(outcome).toHaveBeenCalledWith(true);
    expect(statuses).toEqual([{ masterPasswordEnabled: true, unlocked: true }]);
  });

  it("stays open with the given error while the unlock leaves the vault locked", async () => {
    const outcome = vi.fn();
    backend.answer("vault:unlock", { masterPasswordEnabled: true, unlocked: false });
    render(<UnlockPrompt api={api} status={{ masterPasswordEnabled: true }} stillLockedError="Still locked." onStatus={() => undefined} onOutcome={outcome} />);
    type("Master password", "pw");
    await click("Unlock");
    expect(screen.getByRole("alert").textContent).toBe("Still locked.");
    expect(outcome).not.toHaveBeenCalled();
  });

  it("answers false for manual entry", async () => {
    const outcome = vi.fn();
    render(<UnlockPrompt api={api} status={null} onStatus={() => undefined} onOutcome={outcome} />);
    await click("Enter password manually");
    expect(outcome).toHaveBeenCalledWith(false);
    expect(backend.callsOf("vault:unlock")).toEqual([]);
  });
});

describe("master password dialog", () => {
  const open = (policy: string, extra: Partial<Parameters<typeof MasterPasswordDialog>[0]> = {}) => {
    const done = vi.fn();
    backend.on("vault:setMaster", () => ({ masterPasswordEnabled: true, unlocked: true, recoveryPolicy: policy }));
    backend.answer("vault:status", { masterPasswordEnabled: true, unlocked: true, recoveryPolicy: policy, recovery: { id: "ABCDE" } });
    backend.answer("vault:recoveryCreate", { code: CODE });
    render(<MasterPasswordDialog api={api} status={{ masterPasswordEnabled: false }} onClose={() => undefined} onDone={done} {...extra} />);
    return done;
  };
  const setFirst = async () => {
    type("New password (at least 8 characters)", "correct horse");
    type("Confirm new password", "correct horse");
    await click("Set");
  };

  it("refuses a short or mismatched password without a request", async () => {
    open("optional");
    type("New password (at least 8 characters)", "short");
    type("Confirm new password", "short");
    await click("Set");
    expect(screen.getByRole("alert").textContent).toBe("The master password must be at least 8 characters.");
    type("New password (at least 8 characters)", "long enough");
    await click("Set");
    expect(screen.getByRole("alert").textContent).toBe("The new passwords don't match.");
    expect(backend.callsOf("vault:setMaster")).toEqual([]);
  });

  it("rates the new password as it is typed", async () => {
    open("optional");
    expect(screen.queryByText(/^Password strength/)).toBeNull();
    type("New password (at least 8 characters)", "aaaaaaaaaaaa");
    expect(screen.getByText("Password strength: Very weak")).toBeTruthy();
    expect(screen.getByText(/commonly used password/)).toBeTruthy();
    type("New password (at least 8 characters)", "zebra1Camelfoxowl");
    expect(screen.getByText("Password strength: Very good")).toBeTruthy();
    expect(screen.queryByText(/commonly used password/)).toBeNull();
  });

  it("ends at once under the policy off", async () => {
    const done = open("off");
    await setFirst();
    expect(backend.callsOf("vault:setMaster")).toEqual([[null, "correct horse"]]);
    expect(done).toHaveBeenCalledWith({ masterPasswordEnabled: true, unlocked: true, recoveryPolicy: "off" });
    expect(backend.callsOf("vault:recoveryCreate")).toEqual([]);
  });

  it("offers a recovery key with the new password; a required key says Later and why", async () => {
    const done = open("required");
    await setFirst();
    const create = dialog("Create a recovery key");
    expect(within(create).queryByRole("button", { name: "Skip" })).toBeNull();
    expect(within(create).getByText("A recovery key is required by your admin policy.")).toBeTruthy();
    expect(within(create).queryByLabelText("Master password")).toBeNull();
    await click("Create a recovery key");
    expect(backend.callsOf("vault:recoveryCreate")).toEqual([["correct horse", "first-set"]]);
    type("Check that you wrote it down: enter the highlighted group of 5 characters", "mnpqr");
    await click("Done");
    expect(done).toHaveBeenCalledWith(expect.objectContaining({ recovery: { id: "ABCDE" } }));
  });

  it("shows the finish view with the export when the opener offers it", async () => {
    const exported = vi.fn();
    const done = open("optional", { onExport: exported });
    await setFirst();
    await click("Skip");
    expect(dialog("Setup finished")).toBeTruthy();
    expect(screen.getByText("The master password is set.")).toBeTruthy();
    await click("Export vault");
    expect(done).toHaveBeenCalled();
    expect(exported).toHaveBeenCalled();
  });

  it("changes the master password with the current one", async () => {
    const done = vi.fn();
    backend.answer("vault:setMaster", { masterPasswordEnabled: true, unlocked: true });
    render(<MasterPasswordDialog api={api} status={{ masterPasswordEnabled: true }} onClose={() => undefined} onDone={done} />);
    type("Current password", "old password");
    type("New password (at least 8 characters)", "new password");
    type("Confirm new password", "new password");
    await click("Change");
    expect(backend.callsOf("vault:setMaster")).toEqual([["old password", "new password"]]);
    expect(done).toHaveBeenCalled();
  });
});

describe("recovery display", () => {
  it("enables Done only for the highlighted group and always asks before closing otherwise", async () => {
    const done = vi.fn();
    render(<RecoveryDisplay api={api} code={CODE} onDone={done} />);
    expect(backend.callsOf("window:setContentProtected")).toEqual([[true]]);
    const highlighted = document.querySelector("[data-confirm]")!;
    expect(highlighted.textContent).toBe("MNPQR");
    expect(document.activeElement).toBe(screen.getByLabelText(/highlighted group/));
    const doneButton = button("Done") as HTMLButtonElement;
    type(/highlighted group/, "STV");
    expect(doneButton.disabled).toBe(true);
    type(/highlighted group/, "mnpqr");
    expect(doneButton.disabled).toBe(false);
    fireEvent.click(button("Close", dialog("Recovery key")));
    expect(dialog("You have not confirmed the recovery key")).toBeTruthy();
    await click("Cancel");
    expect(screen.queryByRole("dialog", { name: "You have not confirmed the recovery key" })).toBeNull();
    fireEvent.click(button("Close", dialog("Recovery key")));
    await click("Close anyway");
    expect(done).toHaveBeenCalledWith(false);
  });

  it("copies through the back end and saves the file; a cancelled save shows nothing", async () => {
    backend.answer("vault:recoveryCopy", {});
    let path: string | null = null;
    backend.on("term:saveText", () => path);
    render(<RecoveryDisplay api={api} code={CODE} onDone={() => undefined} />);
    await click("Copy");
    expect(backend.callsOf("vault:recoveryCopy")).toEqual([[{ code: CODE }]]);
    expect(screen.getByRole("status").textContent).toMatch(/^Copied\./);
    cleanupNotes();
    await click("Save as a file (.txt)");
    const [text, name] = backend.callsOf("term:saveText")[0]!;
    expect(name).toBe("varnhelm-recovery-key.txt");
    expect(String(text).split("\n")[2]).toBe(CODE);
    expect(screen.queryByRole("alert")).toBeNull();
    path = "/home/me/varnhelm-recovery-key.txt";
    await click("Save as a file (.txt)");
    expect(screen.getByRole("status").textContent).toContain("/home/me/varnhelm-recovery-key.txt");
  });
});

function cleanupNotes() {
  // The copy note stays until another note replaces it.
  expect(screen.getAllByRole("status")).toHaveLength(1);
}

const ACCOUNT: AccountSummary = { id: "acc1", serverId: null, username: "root", kind: "password", hasPrivateKey: false, hasSecret: true };

describe("reveal dialog", () => {
  afterEach(() => vi.useRealTimers());

  it("shows the secret masked, then plain, and closes after 30 seconds or on leaving the window", async () => {
    vi.useFakeTimers();
    backend.on("vault:reveal", (arg) => ((arg as { master: string }).master === "master-pw" ? { secret: "s3cret" } : wrong()));
    const refresh = vi.fn();
    const close = vi.fn();
    render(<RevealDialog api={api} account={ACCOUNT} action="show" onRefresh={refresh} onClose={close} />);
    expect(dialog("Show password of root")).toBeTruthy();
    type("Master password", "bad");
    await click("OK");
    expect(screen.getByRole("alert").textContent).toContain("Wrong master password.");
    expect(refresh).toHaveBeenCalledTimes(1);
    type("Master password", "master-pw");
    await click("OK");
    expect(backend.callsOf("vault:reveal").at(-1)).toEqual([{ id: "acc1", master: "master-pw", action: "show" }]);
    expect(document.querySelector("[data-secret]")!.textContent).toBe("●●●●●●●●");
    fireEvent.click(button("Show"));
    expect(document.querySelector("[data-secret]")!.textContent).toBe("s3cret");
    expect(backend.callsOf("window:setContentProtected")).toEqual([[true]]);
    act(() => void vi.advanceTimersByTime(29_000));
    expect(screen.getByText(/closes automatically in 1 seconds/)).toBeTruthy();
    expect(close).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1000));
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("closes the shown view when the window loses the focus", async () => {
    backend.answer("vault:reveal", { secret: "s3cret" });
    const close = vi.fn();
    render(<RevealDialog api={api} account={ACCOUNT} action="show" onRefresh={() => undefined} onClose={close} />);
    type("Master password", "master-pw");
    await click("OK");
    act(() => void window.dispatchEvent(new Event("blur")));
    expect(close).toHaveBeenCalled();
  });

  it("hands the secret to a receiver, and copies for the copy action", async () => {
    backend.on("vault:reveal", (arg) => ((arg as { action: string }).action === "show" ? { secret: "s3cret" } : {}));
    const got = vi.fn();
    const { unmount } = render(<RevealDialog api={api} account={ACCOUNT} action="show" onSecret={got} onRefresh={() => undefined} onClose={() => undefined} />);
    type("Master password", "master-pw");
    await click("OK");
    expect(got).toHaveBeenCalledWith("s3cret");
    unmount();
    render(<RevealDialog api={api} account={{ ...ACCOUNT, kind: "key" }} action="copy" onRefresh={() => undefined} onClose={() => undefined} />);
    type("Master password", "master-pw");
    await click("OK");
    expect(screen.getByText("The key passphrase was copied to the clipboard. It is cleared from the clipboard after 30 seconds.")).toBeTruthy();
  });
});

describe("reset dialog", () => {
  it("needs the exact phrase after the preview and lists linked servers after the reset", async () => {
    const servers = Array.from({ length: 10 }, (_, i) => ({ id: `s${i}`, name: `server-${i}` }));
    backend.answer("vault:resetPreview", { accounts: 3, passwords: 2, keys: 1, external: 10, externalServers: servers, aiKeys: 0, backups: ["vault.json.bak1"] });
    backend.answer("vault:reset", { masterPasswordEnabled: false, unlocked: true });
    const done = vi.fn();
    render(<ResetDialog api={api} via="menu" usableRecovery={false} onClose={() => undefined} onDone={done} />);
    const reset = button("Reset") as HTMLButtonElement;
    type(/To confirm, type/, "Reset vault");
    expect(reset.disabled).toBe(true); // preview still pending
    await act(async () => settle());
    expect(screen.getByText("2 passwords, 1 key, 10 external password manager links will be erased.")).toBeTruthy();
    expect(screen.getByText("vault.json.bak1")).toBeTruthy();
    for (const text of ["reset vault", "Reset vault ", "Reset  vault"]) {
      type(/To confirm, type/, text);
      expect(reset.disabled).toBe(true);
    }
    type(/To confirm, type/, "Reset vault");
    expect(reset.disabled).toBe(false);
    await click("Reset");
    expect(backend.callsOf("vault:reset")).toEqual([[true, "menu"]]);
    expect(dialog("The vault was reset")).toBeTruthy();
    expect(screen.getByText("server-7")).toBeTruthy();
    expect(screen.queryByText("server-8")).toBeNull();
    expect(screen.getByText("… and 2 more")).toBeTruthy();
    await click("Later");
    expect(done).toHaveBeenCalledWith({ masterPasswordEnabled: false, unlocked: true });
  });

  it("allows the reset when the preview fails", async () => {
    backend.on("vault:resetPreview", wrong);
    render(<ResetDialog api={api} via="forgot" usableRecovery onClose={() => undefined} onDone={() => undefined} />);
    await act(async () => settle());
    expect(screen.getByText("Couldn't count what will be erased. You can still reset the vault.")).toBeTruthy();
    expect(screen.getByText(/If you have a recovery key, cancel/)).toBeTruthy();
    type(/To confirm, type/, "Reset vault");
    expect((button("Reset") as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("forgotten password", () => {
  it("refuses an incomplete code without a request, then recovers and shows the new key", async () => {
    backend.answer("vault:status", { masterPasswordEnabled: true, unlocked: false, recovery: { id: "ABCDE", createdAt: 1 } });
    backend.answer("vault:recover", { status: { masterPasswordEnabled: true, unlocked: true }, code: CODE });
    const recovered = vi.fn();
    render(<ForgotPassword api={api} onClose={() => undefined} onRecovered={recovered} onReset={() => undefined} />);
    await act(async () => settle());
    expect(screen.getByLabelText("Recovery key (starts with VHRK-ABCDE…)")).toBeTruthy();
    type(/Recovery key/, "ABCDE12345FGHJK67890MNPQRST");
    expect(screen.getByText("27 / 28 characters")).toBeTruthy();
    type("New master password (at least 8 characters)", "new master");
    type("Confirm new master password", "new master");
    await click("Open with recovery key");
    expect(screen.getByRole("alert").textContent).toBe("Enter the whole recovery key correctly.");
    expect(backend.callsOf("vault:recover")).toEqual([]);
    type(/Recovery key/, "vhrk abcde 12345 fghjk 67890 mnpqr stv");
    await click("Open with recovery key");
    expect(backend.callsOf("vault:recover")).toEqual([["vhrk abcde 12345 fghjk 67890 mnpqr stv", "new master"]]);
    expect(dialog("New recovery key")).toBeTruthy();
    type(/highlighted group/, "MNPQR");
    await click("Done");
    expect(recovered).toHaveBeenCalledWith({ masterPasswordEnabled: true, unlocked: true });
  });

  it("shows the no-key view under the policy off even with a key", async () => {
    backend.answer("vault:status", { masterPasswordEnabled: true, recovery: { id: "ABCDE" }, recoveryPolicy: "off" });
    render(<ForgotPassword api={api} onClose={() => undefined} onRecovered={() => undefined} onReset={() => undefined} />);
    await act(async () => settle());
    expect(screen.getByText("Recovery keys are not allowed by your admin policy.")).toBeTruthy();
    expect(screen.queryByLabelText(/Recovery key/)).toBeNull();
  });
});

describe("recovery management and rotation", () => {
  it("offers no removal under the policy required", () => {
    render(<RecoveryManage api={api} status={{ masterPasswordEnabled: true, unlocked: true, recovery: { id: "ABCDE", createdAt: 0 }, recoveryPolicy: "required" }} onStatus={() => undefined} onClose={() => undefined} />);
    expect(screen.queryByRole("button", { name: "Remove…" })).toBeNull();
    expect(screen.getByText("A recovery key is required by your admin policy. It can't be removed.")).toBeTruthy();
    expect(screen.getByText("VHRK-ABCDE…")).toBeTruthy();
  });

  it("removes the key with the master password", async () => {
    backend.on("vault:recoveryRemove", (pw) => (pw === "master-pw" ? { masterPasswordEnabled: true, unlocked: true } : wrong()));
    const statuses: unknown[] = [];
    render(<RecoveryManage api={api} status={{ masterPasswordEnabled: true, unlocked: true, recovery: { id: "ABCDE" } }} onStatus={(s) => statuses.push(s)} onClose={() => undefined} />);
    await click("Remove…");
    type("Master password", "bad");
    await click("Remove");
    expect(screen.getByRole("alert").textContent).toContain("Wrong master password.");
    type("Master password", "master-pw");
    await click("Remove");
    expect(statuses).toEqual([{ masterPasswordEnabled: true, unlocked: true }]);
    expect(screen.getByText("None")).toBeTruthy();
  });

  it("after a rotation under the policy off says the old key was erased and offers only Close", async () => {
    backend.answer("vault:rotateKey", { status: { masterPasswordEnabled: true, unlocked: true }, recoveryRemoved: true });
    const statuses: unknown[] = [];
    render(<RotateKeyDialog api={api} status={{ masterPasswordEnabled: true, unlocked: true, recovery: { id: "X" }, recoveryPolicy: "off" }} onStatus={(s) => statuses.push(s)} onClose={() => undefined} />);
    expect(screen.getByText(/The current recovery key stops working/)).toBeTruthy();
    type("Master password", "master-pw");
    await click("Create new");
    expect(statuses).toEqual([{ masterPasswordEnabled: true, unlocked: true }]);
    const doneView = dialog("A new encryption key was created");
    expect(within(doneView).getByText("The previous recovery key doesn't work with the new encryption key, so it was erased.")).toBeTruthy();
    expect(within(doneView).getAllByRole("button").map((b) => b.textContent)).toEqual(["×", "Close"]);
  });

  it("after a rotation under the policy optional creates a new key with the same password", async () => {
    backend.answer("vault:rotateKey", { status: { masterPasswordEnabled: true, unlocked: true }, recoveryRemoved: true });
    backend.answer("vault:recoveryCreate", { code: CODE });
    backend.answer("vault:status", { masterPasswordEnabled: true, unlocked: true, recovery: { id: "ABCDE" } });
    const close = vi.fn();
    const statuses: unknown[] = [];
    render(<RotateKeyDialog api={api} status={{ masterPasswordEnabled: true, unlocked: true, recovery: { id: "X" } }} onStatus={(s) => statuses.push(s)} onClose={close} />);
    type("Master password", "master-pw");
    await click("Create new");
    await click("Create recovery key");
    expect(within(dialog("Create a new recovery key")).queryByLabelText("Master password")).toBeNull();
    await click("Create new");
    expect(backend.callsOf("vault:recoveryCreate")).toEqual([["master-pw", "regenerate"]]);
    type(/highlighted group/, "mnpqr");
    await click("Done");
    expect(statuses.at(-1)).toEqual({ masterPasswordEnabled: true, unlocked: true, recovery: { id: "ABCDE" } });
    expect(close).toHaveBeenCalled();
  });
});
