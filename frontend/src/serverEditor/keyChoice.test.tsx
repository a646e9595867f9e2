import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { installFakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import type { AccountSummary } from "../vault/model";
import { newServerDraft } from "./draft";
import { clickAndSettle, setup, type } from "./editorHarness";
import { bindKey, type KeyChoice } from "./keyChoice";
import { choose, optionsOf } from "../test/choose";

beforeEach(() => applyLanguage("en"));
afterEach(cleanup);

const key = (id: string, serverId: string | null, username: string, extra: Partial<AccountSummary> = {}): AccountSummary =>
  ({ id, serverId, username, kind: "key", hasPrivateKey: false, hasSecret: false, ...extra });

const keyRadio = () => screen.getByRole("radio", { name: "Key" });
const keySelect = () => screen.getByRole("combobox", { name: "Key" }) as HTMLSelectElement;

describe("server editor: the key a server signs in with", () => {
  it("on an empty vault saves a typed key file path as the new server's key account, with no master password asked", async () => {
    const s = setup({ ...newServerDraft(), host: "db", username: "deploy" }, { vault: { masterPasswordEnabled: false, unlocked: true } });
    fireEvent.click(keyRadio());
    expect(screen.getByText(/^The vault has no keys yet\./)).toBeTruthy();
    // A vault key is kept for a saved server: the vault's keys open once this one is saved.
    expect((screen.getByRole("button", { name: "Open vault keys" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText(/^A vault key belongs to a saved server: save this server first\./)).toBeTruthy();
    type("Key file path", " ~/.ssh/id_ed25519 ");
    await clickAndSettle("Save");
    expect(s.backend.callsOf("vault:save")).toEqual([[{ id: "", serverId: "new-1", username: "deploy", kind: "key", keyPath: "~/.ssh/id_ed25519" }]]);
    expect(s.closed()).toBe(1);
  });

  it("shows the key bound to an imported server, and binds another chosen key on save", async () => {
    const stored = { id: "s1", name: "web", host: "web", port: 22, groupId: null, order: 0, username: "deploy", authMethod: "key" };
    const accounts = [
      key("k1", "s1", "deploy", { keyPath: "~/.ssh/id_web", key: { type: "ssh-ed25519", fingerprint: "SHA256:abc" } }),
      key("k2", null, "ops", { hasPrivateKey: true, note: "laptop", key: { type: "ssh-rsa", bits: 4096 } }),
      key("k3", "other", "root", { hasPrivateKey: true }),
    ];
    const s = setup(stored, { tree: { groups: [], servers: [stored] }, answers: { "vault:list": accounts } });
    await act(() => settle());
    expect(keySelect().value).toBe("k1");
    const options = optionsOf(keySelect()).map((o) => [o.textContent, o.getAttribute("aria-disabled") === "true"]);
    expect(options).toEqual([
      ["deploy · Ed25519 · SHA256:abc · ~/.ssh/id_web", false],
      ["laptop · ops · RSA 4096 · stored in the vault", false],
      ["root · can't be chosen: stored in the vault for other; import it again for this server", true],
      ["A key file on this PC…", false],
    ]);
    choose(keySelect(), "k2");
    await clickAndSettle("Save");
    // The pathless key cannot be copied, so the free one moves here and the old path account leaves.
    expect(s.backend.callsOf("vault:save")).toEqual([
      [{ id: "k1", serverId: null, username: "deploy", kind: "key", keyPath: "~/.ssh/id_web" }],
      [{ id: "k2", serverId: "s1", username: "deploy", kind: "key" }],
    ]);
  });

  // Two accounts of one key for one user read alike unless each says where its key lives and whom it serves.
  it.each([
    ["en", ["ops · Ed25519 · SHA256:same · ~/.ssh/id_ops · for db", false], ["ops · Ed25519 · SHA256:same · can't be chosen: stored in the vault for db; import it again for this server", true],
      "A key file on this PC…", "Key file path", "Browse…", "Open vault keys"],
    ["ko", ["ops · Ed25519 · SHA256:same · ~/.ssh/id_ops · db 서버용", false], ["ops · Ed25519 · SHA256:same · db 서버용으로 볼트에 저장된 키라서 고를 수 없습니다. 이 서버용으로 다시 가져오세요", true],
      "이 PC의 키 파일…", "키 파일 경로", "찾아보기…", "볼트 키 관리 열기"],
  ] as const)("tells two accounts of one key apart, and browses for a key file beside them (%s)", async (language, fileRow, storedRow, fileChoice, pathLabel, browse, openKeys) => {
    applyLanguage(language);
    const db = { id: "s2", name: "db", host: "db.test", port: 22, groupId: null, order: 0 };
    const web = { id: "s1", name: "web", host: "web", port: 22, groupId: null, order: 0, username: "deploy", authMethod: "key" };
    const meta = { type: "ssh-ed25519", fingerprint: "SHA256:same" };
    const accounts = [
      key("k1", "s2", "ops", { keyPath: "~/.ssh/id_ops", key: meta }),
      key("k2", "s2", "ops", { hasPrivateKey: true, key: meta }),
    ];
    const s = setup(web, { tree: { groups: [], servers: [web, db] }, answers: { "vault:list": accounts, "keys:chooseFile": "/home/u/.ssh/id_web" } });
    await act(() => settle());
    const select = screen.getByRole("combobox", { name: language === "en" ? "Key" : "키" }) as HTMLSelectElement;
    expect(optionsOf(select).map((o) => [o.textContent, o.getAttribute("aria-disabled") === "true"])).toEqual([
      [language === "en" ? "(Choose a key)" : "(키를 고르세요)", true], [...fileRow], [...storedRow], [fileChoice, false],
    ]);
    choose(select, "\u0000file");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: browse })));
    expect((screen.getByLabelText(pathLabel) as HTMLInputElement).value).toBe("/home/u/.ssh/id_web");
    fireEvent.click(screen.getByRole("button", { name: openKeys }));
    expect(s.notices).toEqual(["open vault keys for deploy@s1"]);
    await clickAndSettle(language === "en" ? "Save" : "저장");
    expect(s.backend.callsOf("vault:save")).toEqual([[{ id: "", serverId: "s1", username: "deploy", kind: "key", keyPath: "/home/u/.ssh/id_web" }]]);
  });

  it("names the account of each row when two accounts hold one key file", async () => {
    const web = { id: "s1", name: "web", host: "web", port: 22, groupId: null, order: 0, username: "deploy", authMethod: "key" };
    const meta = { type: "ssh-ed25519", fingerprint: "SHA256:same", comment: "me@laptop" };
    const accounts = [
      key("k1", null, "root", { keyPath: "~/.ssh/id_shared", key: meta }),
      key("k2", null, "deploy2", { keyPath: "~/.ssh/id_shared", key: meta }),
    ];
    setup(web, { tree: { groups: [], servers: [web] }, answers: { "vault:list": accounts } });
    await act(() => settle());
    const rows = optionsOf(keySelect()).map((o) => o.textContent).slice(1, 3);
    expect(rows).toEqual([
      "me@laptop · root · Ed25519 · SHA256:same · ~/.ssh/id_shared",
      "me@laptop · deploy2 · Ed25519 · SHA256:same · ~/.ssh/id_shared",
    ]);
  });

  it("names the empty vault's way out in Korean too, and a server not saved yet keeps no vault key", async () => {
    applyLanguage("ko");
    setup({ ...newServerDraft(), host: "db" });
    await act(() => settle());
    fireEvent.click(screen.getByRole("radio", { name: "키" }));
    expect(screen.getByText(/^볼트에 키가 없습니다\./)).toBeTruthy();
    expect(screen.getByText(/^사용자 이름을 입력하세요\./)).toBeTruthy();
    expect((screen.getByRole("button", { name: "볼트 키 관리 열기" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText(/^볼트의 키는 저장된 서버에 묶입니다\./)).toBeTruthy();
  });
});

describe("bindKey", () => {
  const cases: { name: string; accounts: AccountSummary[]; choice: KeyChoice; saves: unknown[] }[] = [
    { name: "the bound key again", accounts: [key("a", "s1", "u", { keyPath: "/a" })], choice: { kind: "account", id: "a" }, saves: [] },
    { name: "a free key with none bound moves here", accounts: [key("a", null, "x", { keyPath: "/a" })], choice: { kind: "account", id: "a" },
      saves: [{ id: "a", serverId: "s1", username: "u", kind: "key", keyPath: "/a" }] },
    { name: "another server's key file replaces a bound path", accounts: [key("a", "s1", "u", { keyPath: "/old" }), key("b", "s2", "v", { keyPath: "/b" })],
      choice: { kind: "account", id: "b" }, saves: [{ id: "a", serverId: "s1", username: "u", kind: "key", keyPath: "/b" }] },
    { name: "a bound pasted key is kept under no server", accounts: [key("a", "s1", "u", { hasPrivateKey: true }), key("b", "s2", "v", { keyPath: "/b" })],
      choice: { kind: "account", id: "b" }, saves: [
        { id: "a", serverId: null, username: "u", kind: "key" },
        { id: "", serverId: "s1", username: "u", kind: "key", keyPath: "/b" },
      ] },
    { name: "the same typed path", accounts: [key("a", "s1", "u", { keyPath: "/k" })], choice: { kind: "path", path: " /k " }, saves: [] },
    { name: "a blank typed path", accounts: [], choice: { kind: "path", path: "  " }, saves: [] },
  ];
  it.each(cases)("$name", async ({ accounts, choice, saves }) => {
    const backend = installFakeBackend();
    backend.on("vault:save", (account: unknown) => account);
    await bindKey({ api: createFacade(), unlockVault: async () => true }, accounts, choice, "s1", "u");
    expect(backend.callsOf("vault:save").map((args) => args[0])).toEqual(saves);
  });
});
