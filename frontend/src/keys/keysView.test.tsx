import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { createFacade, type Facade } from "../ipc/facade";
import type { ServerTree } from "../frame/catalogue";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import type { AccountSummary, VaultStatus } from "../vault/model";
import { VaultDialog } from "../vault/VaultDialog";
import { GenerateDialog } from "./GenerateDialog";
import { ImportDialog } from "./ImportDialog";
import { KeyManager } from "./KeyManager";
import type { OpenSession } from "./model";
import { choose, enter } from "../test/choose";

let backend: FakeBackend;
let api: Facade;

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
  backend = installFakeBackend();
  backend.answer("window:setContentProtected", true);
  api = createFacade();
});

const SERVERS = [
  { id: "s1", name: "web", host: "10.0.0.5", port: 22 },
  { id: "s2", name: "", host: "db.example", port: 2222 },
];
const FP = "SHA256:0123456789abcdefghijklmnopqrstuvwxyzABCDE";
const META = { type: "ssh-ed25519", fingerprint: FP, comment: "root@web", encrypted: false };
const NO_MASTER: VaultStatus = { initialized: true, unlocked: true, masterPasswordEnabled: false };
const MASTER: VaultStatus = { initialized: true, unlocked: true, masterPasswordEnabled: true };

const keyAccount = (id: string, patch: Partial<AccountSummary> = {}): AccountSummary => ({
  id, serverId: "s1", username: "root", kind: "key", hasPrivateKey: true, hasSecret: false, key: META, ...patch,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const button = (name: string | RegExp, scope: HTMLElement = document.body) => within(scope).getByRole("button", { name }) as HTMLButtonElement;
const dialog = (name: string | RegExp) => screen.getByRole("dialog", { name });
const findDialog = (name: string | RegExp) => screen.findByRole("dialog", { name });
const paste = (text: string) => fireEvent.change(screen.getByLabelText("Paste the private key"), { target: { value: text } });
const typeIn = (label: string | RegExp, value: string) => enter(screen.getByLabelText(label), value);
const press = async (element: HTMLElement) => {
  await act(async () => {
    fireEvent.click(element);
    await settle();
  });
};
const inspected = () => backend.callsOf("keys:inspect").map((args) => args[0]);

describe("import dialog", () => {
  it("inspects once after typing pauses, uses only the latest answer and ignores blank text", async () => {
    const first = deferred<unknown>();
    let n = 0;
    backend.on("keys:inspect", () => (++n === 1 ? first.promise : { ok: true, format: "openssh", encrypted: false, meta: META }));
    render(<ImportDialog api={api} servers={SERVERS} status={NO_MASTER} onDone={vi.fn()} onClose={vi.fn()} />);

    paste("-----BEGIN RSA");
    paste("-----BEGIN RSA PRIVATE KEY-----");
    await waitFor(() => expect(inspected()).toEqual([{ source: { text: "-----BEGIN RSA PRIVATE KEY-----" } }]));
    paste("-----BEGIN OPENSSH PRIVATE KEY-----");
    expect(await screen.findByText("OpenSSH")).toBeTruthy();
    expect(screen.getByText(FP).getAttribute("data-tip")).toBe(FP);
    await act(async () => {
      first.resolve({ ok: true, format: "ppk2", encrypted: false, meta: null });
      await settle();
    });
    expect(screen.queryByText("PuTTY PPK v2")).toBeNull();
    expect(inspected()).toHaveLength(2);

    paste("   \n ");
    await waitFor(() => expect(screen.queryByTestId("key-summary")).toBeNull());
    expect(button("Import").disabled).toBe(true);
    await new Promise((r) => setTimeout(r, 400));
    expect(inspected()).toHaveLength(2);
  });

  it("asks for the passphrase when the import needs one, shows a wrong one and retries", async () => {
    backend.on("keys:inspect", (arg) => {
      const passphrase = (arg as { passphrase?: string }).passphrase;
      if (passphrase === "bad") return { ok: false, code: "wrongPassphrase", detail: "key_passphrase_wrong", message: "The key passphrase is incorrect." };
      return { ok: true, format: "pem-pkcs1", encrypted: passphrase !== undefined, meta: META };
    });
    let imports = 0;
    backend.on("keys:import", () => (++imports === 1
      ? { ok: false, code: "needsPassphrase", detail: "key_passphrase_required", message: "The private key is protected by a passphrase." }
      : { ok: true, account: keyAccount("k1") }));
    const onDone = vi.fn();
    render(<ImportDialog api={api} servers={SERVERS} status={NO_MASTER} target={{ serverId: "s1", username: "root", accountId: "k1" }} onDone={onDone} onClose={vi.fn()} />);
    expect(screen.queryByLabelText("Server")).toBeNull();

    paste("-----BEGIN RSA PRIVATE KEY-----\n");
    await screen.findByText("PEM (PKCS#1)");
    expect(screen.queryByLabelText("Key passphrase")).toBeNull();
    await press(button("Import"));
    expect((await screen.findByRole("alert")).textContent).toBe("The private key is protected by a passphrase.");

    typeIn("Key passphrase", "bad");
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("The key passphrase is incorrect."));
    const save = screen.getByLabelText("Save the passphrase in the vault") as HTMLInputElement;
    expect(save.disabled).toBe(true);
    expect(screen.getByText("Saving the passphrase requires a master password.")).toBeTruthy();

    typeIn("Key passphrase", "good");
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    await press(button("Import"));
    expect(backend.callsOf("keys:import").at(-1)![0]).toEqual({
      serverId: "s1", username: "root", source: { text: "-----BEGIN RSA PRIVATE KEY-----\n" }, mode: "store", passphrase: "good", accountId: "k1",
    });
    expect(onDone).toHaveBeenCalledWith(keyAccount("k1"));
  });

  it("reads a chosen file instead of pasted text, and imports an encrypted key by reference", async () => {
    backend.answer("keys:chooseFile", "/home/u/.ssh/id_work.ppk");
    backend.answer("keys:inspect", { ok: true, format: "ppk2", encrypted: true, meta: null, looseMode: false, certFound: true });
    backend.answer("keys:import", { ok: true, account: keyAccount("k2") });
    render(<ImportDialog api={api} servers={SERVERS} status={MASTER} onDone={vi.fn()} onClose={vi.fn()} />);

    paste("pasted first");
    await press(button("Choose file…"));
    expect(screen.queryByLabelText("Paste the private key")).toBeNull();
    expect(screen.getByText("/home/u/.ssh/id_work.ppk")).toBeTruthy();
    expect((screen.getByLabelText("Store the key in the vault") as HTMLInputElement).checked).toBe(true);
    await screen.findByText("This is a PuTTY PPK v2 key. Importing converts it to the OpenSSH format.");
    expect(inspected().at(-1)).toEqual({ source: { path: "/home/u/.ssh/id_work.ppk" } });
    expect(screen.getByText("A certificate for this key (-cert.pub) is next to the file.")).toBeTruthy();

    typeIn("Server", "s2");
    typeIn("Username", " admin ");
    expect(button("Import").disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("Reference the file path only"));
    expect(screen.getByText("This is a PuTTY PPK v2 key. The file is left as it is and read when connecting.")).toBeTruthy();
    expect(button("Import").disabled).toBe(false);

    typeIn("Key passphrase", "pw");
    const save = screen.getByLabelText("Save the passphrase in the vault") as HTMLInputElement;
    await waitFor(() => expect(save.disabled).toBe(false));
    fireEvent.click(save);
    await press(button("Import"));
    expect(backend.callsOf("keys:import")[0]![0]).toEqual({
      serverId: "s2", username: "admin", source: { path: "/home/u/.ssh/id_work.ppk" }, mode: "reference", passphrase: "pw", storePassphrase: true,
    });
  });
});

describe("generate dialog and public key", () => {
  const LINE = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG deploy@varnhelm";
  const generated = { ok: true, account: keyAccount("k3", { username: "deploy" }), publicKey: { line: LINE, fingerprint: FP } };

  function renderGenerate(sessions: readonly OpenSession[]) {
    backend.answer("keys:generate", generated);
    const onDone = vi.fn();
    render(<GenerateDialog api={api} servers={SERVERS} status={MASTER} sessions={sessions} onDone={onDone} onClose={vi.fn()} />);
    typeIn("Server", "s1");
    typeIn("Username", "deploy");
    return onDone;
  }

  it("holds Generate while the confirmation differs, then shows the public line without an install", async () => {
    const onDone = renderGenerate([{ serverId: "s2", sessionId: "other" }]);
    typeIn("Key type", "rsa4096");
    expect(screen.getByText("Generating an RSA key can take a few seconds.")).toBeTruthy();
    typeIn("Passphrase (optional)", "p1");
    typeIn("Confirm passphrase", "p2");
    expect(screen.getByText("The passphrases do not match.")).toBeTruthy();
    expect(button("Generate").disabled).toBe(true);
    typeIn("Passphrase (optional)", "");
    expect(screen.queryByLabelText("Confirm passphrase")).toBeNull();
    expect(button("Generate").disabled).toBe(false);

    await press(button("Generate"));
    expect(backend.callsOf("keys:generate")[0]![0]).toEqual({ serverId: "s1", username: "deploy", algorithm: "rsa4096" });
    const done = await findDialog("Key generated");
    expect(within(done).getByTestId("public-key-line").textContent).toBe(LINE);
    const install = button("Install on server", done);
    expect(install.disabled).toBe(true);
    expect(install.dataset.tip).toBe("Needs a tab connected to the server");
    fireEvent.click(button("Close", done.querySelector("footer")!));
    expect(onDone).toHaveBeenCalledWith(generated.account);
  });

  it("copies the line and installs it through the server's first connected session", async () => {
    renderGenerate([{ serverId: "s1", sessionId: "t1" }, { serverId: "s1", sessionId: "t2" }]);
    backend.answer("term:clipboardWrite", true);
    const replies = [
      { ok: true, result: "added", path: "~/.ssh/authorized_keys" },
      { ok: true, result: "present", path: "~/.ssh/authorized_keys" },
      { ok: false, code: "unsupported", message: "The public key can't be installed automatically on a Windows OpenSSH server yet." },
    ];
    backend.on("keys:installPublic", () => replies.shift());
    await press(button("Generate"));
    const done = await findDialog("Key generated");

    await press(button("Copy", done));
    expect(backend.callsOf("term:clipboardWrite")[0]![0]).toBe(LINE);
    expect(within(done).getByRole("status").textContent).toBe("Copied the public key.");

    await press(button("Install on server", done));
    expect(backend.callsOf("keys:installPublic")[0]).toEqual([{ sessionId: "t1", accountId: "k3" }]);
    expect(within(done).getByRole("status").textContent).toBe("Installed the public key in ~/.ssh/authorized_keys.");
    await press(button("Install on server", done));
    expect(within(done).getByRole("status").textContent).toBe("The public key is already installed on the server.");
    await press(button("Install on server", done));
    expect(within(done).getByRole("alert").textContent).toMatch(/^The public key can't be installed automatically/);
  });
});

describe("key manager", () => {
  const ACCOUNTS: AccountSummary[] = [
    keyAccount("a", { key: { ...META, encrypted: true, passphraseStored: true }, hasCertificate: true }),
    keyAccount("b", { serverId: null, username: "nobody", key: { ...META, encrypted: true } }),
    keyAccount("c", { serverId: "s2", username: "ops", hasPrivateKey: false, keyPath: "~/.ssh/id_ops", key: undefined }),
    { id: "p", serverId: "s1", username: "pw", kind: "password", hasPrivateKey: false, hasSecret: true },
  ];

  function renderManager(accounts: () => AccountSummary[], sessions: readonly OpenSession[] = []) {
    backend.on("vault:list", () => accounts());
    const onChanged = vi.fn();
    render(<KeyManager api={api} servers={SERVERS} status={MASTER} sessions={sessions} onChanged={onChanged} onClose={vi.fn()} />);
    return onChanged;
  }
  const rowOf = (id: string) => document.querySelector(`tr[data-account="${id}"]`) as HTMLTableRowElement;
  const rowIds = () => [...document.querySelectorAll("tbody tr")].map((r) => r.getAttribute("data-account"));

  it("lists the key accounts with their badges, server-less ones last, and opens a public key", async () => {
    backend.answer("keys:exportPublic", { ok: true, line: "ssh-ed25519 AAAA root@web", fingerprint: FP });
    renderManager(() => ACCOUNTS, [{ serverId: "s1", sessionId: "t9" }]);
    await waitFor(() => expect(rowIds()).toEqual(["c", "a", "b"]));
    expect(within(rowOf("b")).getByText("No server")).toBeTruthy();
    expect(within(rowOf("a")).getByText("Protected · saved")).toBeTruthy();
    expect(within(rowOf("a")).getByText("Certificate")).toBeTruthy();
    expect(within(rowOf("b")).getByText("Protected")).toBeTruthy();
    expect(within(rowOf("c")).getByText("File reference")).toBeTruthy();
    expect(rowOf("a").querySelector(`[data-tip="${FP}"]`)!.textContent).toBe(`${FP.slice(0, 23)}…`);

    expect(button("Public key").disabled).toBe(true);
    fireEvent.click(rowOf("c"));
    expect(button("Public key").disabled).toBe(true);
    fireEvent.keyDown(rowOf("a"), { key: "Enter" });
    expect(screen.getByText("web (10.0.0.5)")).toBeTruthy();
    await press(button("Public key"));
    const shown = await findDialog("Public key: web root");
    expect(within(shown).getByTestId("public-key-line").textContent).toBe("ssh-ed25519 AAAA root@web");
    expect(backend.callsOf("keys:exportPublic")).toEqual([["a"]]);
    expect(button("Install on server", shown).disabled).toBe(false);
  });

  it("exports a private key: a cancelled save closes quietly, a refusal shows, success reports the path", async () => {
    const answers: unknown[] = [
      null,
      { ok: false, code: "policy", message: "Admin policy does not allow exporting private keys." },
      { ok: true, path: "/tmp/id_root" },
    ];
    backend.on("keys:exportPrivate", () => answers.shift());
    renderManager(() => ACCOUNTS);
    await waitFor(() => expect(rowIds()).toHaveLength(3));
    fireEvent.click(rowOf("a"));
    const open = async () => {
      await press(button("Export private key"));
      const d = dialog("Export private key");
      expect(button("Export", d).disabled).toBe(true);
      fireEvent.change(within(d).getByLabelText("Master password"), { target: { value: "m" } });
      await press(button("Export", d));
    };
    await open();
    expect(screen.queryByRole("dialog", { name: "Export private key" })).toBeNull();
    expect(screen.queryByRole("status")).toBeNull();
    await open();
    expect(within(dialog("Export private key")).getByRole("alert").textContent).toBe("Admin policy does not allow exporting private keys.");
    await press(button("Export", dialog("Export private key")));
    expect(screen.queryByRole("dialog", { name: "Export private key" })).toBeNull();
    expect(screen.getByRole("status").textContent).toBe("Saved the private key: /tmp/id_root");
    expect(backend.callsOf("keys:exportPrivate")[0]).toEqual(["a", "m"]);
  });

  it("starts empty, and after an import reloads, selects the account and tells the vault", async () => {
    let accounts: AccountSummary[] = [];
    backend.answer("keys:inspect", { ok: true, format: "openssh", encrypted: false, meta: META });
    backend.on("keys:import", () => {
      accounts = [keyAccount("n1")];
      return { ok: true, account: accounts[0] };
    });
    const onChanged = renderManager(() => accounts);
    expect(await screen.findByText("No SSH keys in the vault")).toBeTruthy();
    await press(button("Import key"));
    const d = dialog("Import key");
    choose(within(d).getByLabelText("Server"), "s1");
    fireEvent.change(within(d).getByLabelText("Username"), { target: { value: "root" } });
    paste("-----BEGIN OPENSSH PRIVATE KEY-----");
    await within(d).findByText("OpenSSH");
    await press(button("Import", d));
    await waitFor(() => expect(rowOf("n1")?.getAttribute("aria-selected")).toBe("true"));
    expect(screen.queryByRole("dialog", { name: "Import key" })).toBeNull();
    expect(screen.getByRole("status").textContent).toBe("Imported the key for root.");
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it("speaks Korean", async () => {
    applyLanguage("ko");
    renderManager(() => []);
    expect(await screen.findByText("볼트에 SSH 키가 없습니다")).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "키 관리" })).toBeTruthy();
    expect(button("키 가져오기")).toBeTruthy();
  });
});

describe("vault entry points", () => {
  const TREE: ServerTree = { groups: [], servers: SERVERS };

  function renderVault(accounts: AccountSummary[]) {
    backend.answer("vault:status", MASTER);
    backend.answer("vault:list", accounts);
    render(
      <VaultDialog api={api} status={MASTER} tree={TREE} settings={{ vault: {} }} policy={null} onStatus={vi.fn()}
        onSaveSettings={vi.fn(async () => undefined)} onLocked={vi.fn()} onClose={vi.fn()} sessions={[{ serverId: "s1", sessionId: "t1" }]} />,
    );
  }

  it("opens the key manager from the vault's toolbar", async () => {
    renderVault([keyAccount("a")]);
    await press(button("Manage keys"));
    const manager = await findDialog("Manage keys");
    await waitFor(() => expect(manager.querySelectorAll("tbody tr")).toHaveLength(1));
  });

  it("offers import and generate in the key account editor once a server and user name are set", async () => {
    backend.answer("keys:generate", { ok: true, account: keyAccount("g1"), publicKey: { line: "ssh-ed25519 AAAA", fingerprint: FP } });
    renderVault([]);
    await press(button("Add"));
    const editor = dialog("Add account");
    choose(within(editor).getAllByRole("combobox")[1]!, "key");
    const generate = button("Generate key…", editor);
    expect(generate.disabled).toBe(true);
    expect(generate.dataset.tip).toBe("Choose a server and username first");
    choose(within(editor).getAllByRole("combobox")[0]!, "s1");
    fireEvent.change(within(editor).getByLabelText("Username"), { target: { value: "  " } });
    expect(button("Import key…", editor).disabled).toBe(true);
    fireEvent.change(within(editor).getByLabelText("Username"), { target: { value: " root " } });
    await press(button("Generate key…", editor));
    const gen = await findDialog("Generate key");
    expect(within(gen).queryByLabelText("Server")).toBeNull();
    await press(button("Generate", gen));
    expect(backend.callsOf("keys:generate")[0]![0]).toEqual({ serverId: "s1", username: "root", algorithm: "ed25519" });
    const done = await findDialog("Key generated");
    expect(button("Install on server", done).disabled).toBe(false);
    await press(button("Close", done.querySelector("footer")!));
    expect(await screen.findByText("Saved the account root.")).toBeTruthy();
  });
});
