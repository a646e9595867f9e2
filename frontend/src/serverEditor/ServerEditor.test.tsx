import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { settle } from "../test/frameHarness";
import { noteAnswered } from "../prompts/typedPassword";
import { newServerDraft } from "./draft";
import { choose, clickAndSettle, field, JUMP, openTab, sent, setup, type, typePassword } from "./editorHarness";
import { optionsOf } from "../test/choose";

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});

describe("server editor: saving", () => {
  it("splits a typed address, saves the record and closes", async () => {
    const s = setup(newServerDraft());
    expect(document.activeElement).toBe(field("Address"));
    type("Address", "root@db.example:2222");
    fireEvent.blur(field("Address"));
    expect(field("Address").value).toBe("db.example");
    expect(field("Port").value).toBe("2222");
    expect(field("Username").value).toBe("root");
    await clickAndSettle("Save");
    expect(sent(s)).toEqual([{ id: "", name: "", host: "db.example", port: 2222, groupId: null, order: 0, authMethod: "password", username: "root" }]);
    expect(s.closed()).toBe(1);
  });

  it("shows the problems under their fields, opens the tab of the first and sends nothing", async () => {
    const s = setup(newServerDraft());
    openTab("Extras");
    await clickAndSettle("Save");
    expect(screen.getByRole("tab", { name: /^Connection/ }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByText("Enter an address.")).toBeTruthy();
    expect(within(screen.getByRole("tab", { name: /^Connection/ })).getByLabelText("Has input errors")).toBeTruthy();
    expect(document.activeElement).toBe(field("Address"));
    type("Address", "h");
    type("Username", "a b");
    await clickAndSettle("Save");
    expect(screen.getByText("A username can't contain @ or spaces.")).toBeTruthy();
    expect(sent(s)).toEqual([]);
  });

  it("stops on AI notes over 2048 bytes and opens Extras with the message", async () => {
    const s = setup({ ...newServerDraft(), host: "h" });
    openTab("Extras");
    type("AI notes", "가".repeat(683));
    expect(screen.getByText("2049 / 2048 bytes")).toBeTruthy();
    openTab("Connection");
    await clickAndSettle("Save");
    expect(screen.getByRole("tab", { name: /^Extras/ }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByText(/^The AI notes are too long\./)).toBeTruthy();
    expect(sent(s)).toEqual([]);
    type("AI notes", "가".repeat(682));
    await clickAndSettle("Save");
    expect(sent(s)).toHaveLength(1);
  });

  it("keeps the dialog and the draft when the store refuses the record", async () => {
    const s = setup({ ...newServerDraft(), host: "h" }, { saved: () => { throw { code: "invalid", message: "Group not found." }; } });
    await clickAndSettle("Save and connect");
    expect(screen.getByRole("alert").textContent).toContain("Group not found.");
    expect(s.closed()).toBe(0);
    expect(s.connected).toEqual([]);
  });

  it("refuses a jump chain that would loop before sending", async () => {
    const a = { id: "a", name: "A", host: "a", port: 22, via: { serverId: "b" } };
    const b = { id: "b", name: "B", host: "b", port: 22 };
    // As stored before A went through B: the list offers A no more.
    const s = setup({ ...b, via: { serverId: "a" } }, { tree: { groups: [], servers: [a, b] } });
    await clickAndSettle("Save");
    expect(screen.getByRole("alert").textContent).toBe("The jump hosts go through each other, which creates a loop.");
    expect(sent(s)).toEqual([]);
  });

  it("clears a removed jump host and all tunnel rules of a stored record with null and an empty list", async () => {
    const stored = {
      id: "s1", name: "S", host: "h", port: 22, groupId: null, order: 3, via: { serverId: "j1" }, lastOs: { id: "debian" },
      forwards: [{ id: "r1", kind: "local", bindPort: 8080, targetHost: "db", targetPort: 5432 }],
    };
    const s = setup(stored, { tree: { groups: [], servers: [JUMP, stored] } });
    choose("Jump host", "");
    openTab("Tunnels");
    await clickAndSettle("Delete 8080 → db:5432");
    await clickAndSettle("Save");
    expect(sent(s)[0]).toMatchObject({ id: "s1", via: null, forwards: [], lastOs: { id: "debian" } });
  });

  it("keeps a stored tunnel rule with a problem from being saved", async () => {
    const s = setup({ ...newServerDraft(), host: "h", forwards: [{ id: "r1", kind: "local", bindPort: 8080, targetHost: "db" }] });
    openTab("Tunnels");
    expect(screen.getByRole("alert").textContent).toBe("8080 → db:: The target port must be between 1 and 65535.");
    await clickAndSettle("Save");
    expect(sent(s)).toEqual([]);
    expect(screen.getByRole("tab", { name: /^Tunnels/ }).getAttribute("aria-selected")).toBe("true");
  });

  it("saves a typed password to the vault under the new record's id and then connects without it", async () => {
    const s = setup({ ...newServerDraft(), host: "h", username: "ops" });
    typePassword("s3cret");
    await clickAndSettle("Save and connect");
    expect(s.backend.callsOf("vault:save")).toEqual([[{ id: "", serverId: "new-1", username: "ops", kind: "password", secret: "s3cret" }]]);
    expect(s.connected).toEqual([{ record: expect.objectContaining({ id: "new-1" }) }]);
  });

  it("without a master password saves the server only, tells so, and keeps the password for the first connection", async () => {
    const s = setup({ ...newServerDraft(), host: "h", username: "ops" }, { vault: { masterPasswordEnabled: false }, master: false });
    typePassword("pw");
    await clickAndSettle("Save and connect");
    expect(s.backend.callsOf("vault:save")).toEqual([]);
    expect(s.notices).toEqual(["The server was saved. A password can be saved only after you set a master password."]);
    expect(s.connected[0]?.password).toBe("pw");
  });

  it("retries a vault write once after the user unlocked the vault, and reports a vault failure", async () => {
    const s = setup({ ...newServerDraft(), host: "h", username: "ops" });
    let attempts = 0;
    s.backend.on("vault:save", () => {
      attempts++;
      throw { code: "failed", message: "The vault is locked.", detail: "vault_locked" };
    });
    typePassword("pw");
    await clickAndSettle("Save");
    expect(attempts).toBe(2);
    expect(screen.getByRole("alert").textContent).toMatch(/^The server was saved, but saving to the vault failed. .*The vault is locked\./);
    expect(s.closed()).toBe(0);
  });
});

describe("server editor: unsaved changes", () => {
  it("asks before closing with changes: keep editing, discard or save", async () => {
    const s = setup({ id: "s1", name: "S", host: "h", port: 22, groupId: null, order: 0 });
    await clickAndSettle("Cancel");
    expect(s.closed()).toBe(1);
    type("Name", "Renamed");
    expect(screen.getByText("Edited")).toBeTruthy();
    await clickAndSettle("Cancel");
    const ask = screen.getByRole("dialog", { name: "Close without saving?" });
    fireEvent.click(within(ask).getByRole("button", { name: "Keep editing" }));
    expect(screen.queryByRole("dialog", { name: "Close without saving?" })).toBeNull();
    await clickAndSettle("Cancel");
    fireEvent.click(within(screen.getByRole("dialog", { name: "Close without saving?" })).getByRole("button", { name: "Save" }));
    await act(() => settle());
    expect(sent(s)[0]).toMatchObject({ id: "s1", name: "Renamed" });
    expect(s.closed()).toBe(2);
  });

  it("counts typed tag text as a change, and adds it on save", async () => {
    const s = setup({ id: "s1", name: "S", host: "h", port: 22, groupId: null, order: 0 });
    openTab("Extras");
    type("Add tags (comma separated)", "web, DB ,web");
    expect(screen.getByText("Edited")).toBeTruthy();
    await clickAndSettle("Save");
    expect(sent(s)[0]?.tags).toEqual(["web", "DB"]);
  });

  it("moves between tabs with Ctrl+digit and Ctrl+Tab, and falls back to Connection when a tab goes away", () => {
    setup({ ...newServerDraft(), host: "h" });
    const root = field("Address");
    fireEvent.keyDown(root, { key: "4", ctrlKey: true });
    expect(screen.getByRole("tab", { name: /^Tunnels/ }).getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(screen.getByRole("tabpanel"), { key: "Tab", ctrlKey: true });
    expect(screen.getByRole("tab", { name: /^Advanced/ }).getAttribute("aria-selected")).toBe("true");
    openTab("Connection");
    choose("Type", "rdp");
    expect(screen.queryByRole("tab", { name: /^Tunnels/ })).toBeNull();
    expect(field("Port").value).toBe("3389");
  });
});

describe("server editor: connection test", () => {
  it("sends the record being edited with the typed password and shows the report", async () => {
    const s = setup({ ...newServerDraft(), host: "h" });
    s.backend.answer("ssh:test", { ok: true, hops: [{ name: "h", state: "ok", detail: "" }], steps: [{ id: "auth", label: "Sign-in", state: "ok", detail: "" }], message: "Connected." });
    typePassword("pw");
    await clickAndSettle("Test connection");
    const [args] = s.backend.callsOf("ssh:test");
    expect(args![0]).toMatchObject({ server: { host: "h", port: 22 }, password: "pw" });
    expect(typeof (args![0] as { testId: unknown }).testId).toBe("string");
    expect(screen.getByText("Connection test succeeded")).toBeTruthy();
    expect(screen.getByText("Sign-in: Succeeded")).toBeTruthy();
  });

  it("says a first-seen host key is asked about only while the host's key is not trusted yet", async () => {
    for (const [host, asked] of [["H.example", false], ["other.example", true]] as const) {
      const s = setup({ ...newServerDraft(), host });
      s.backend.on("ssh:test", () => new Promise(() => undefined));
      s.backend.answer("knownHosts:list", [{ id: "[h.example]:22", host: "h.example", port: 22, algorithm: "ssh-ed25519", fingerprint: "SHA256:x" }]);
      await clickAndSettle("Test connection");
      expect(screen.getByText("Testing connection…")).toBeTruthy();
      expect(screen.queryByText(/You are asked whether to trust a host key/) !== null).toBe(asked);
      cleanup();
    }
  });

  it("connects after a test with the password the test was asked for, without keeping it in the record", async () => {
    const s = setup({ ...newServerDraft(), host: "h", username: "ann" });
    s.backend.on("ssh:test", () => {
      noteAnswered({ requestId: "p", host: "h", username: "ann" }, "asked in the test");
      return { ok: true, hops: [], steps: [] };
    });
    await clickAndSettle("Test connection");
    await clickAndSettle("Save and connect");
    expect(s.connected.map((c) => c.password)).toEqual(["asked in the test"]);
    expect(JSON.stringify(s.connected[0]!.record)).not.toContain("asked in the test");
  });

  it("cancels a running test by its id and ignores its late answer", async () => {
    const s = setup({ ...newServerDraft(), host: "h" });
    let answer: (v: unknown) => void = () => undefined;
    s.backend.on("ssh:test", () => new Promise((resolve) => { answer = resolve; }));
    s.backend.answer("ssh:testCancel", null);
    await clickAndSettle("Test connection");
    expect(screen.getByText("Testing connection…")).toBeTruthy();
    await clickAndSettle("Cancel test");
    const testId = (s.backend.callsOf("ssh:test")[0]![0] as { testId: string }).testId;
    expect(s.backend.callsOf("ssh:testCancel")).toEqual([[testId]]);
    answer({ ok: true });
    await act(() => settle());
    expect(screen.getByText("Connection test canceled.")).toBeTruthy();
    expect(screen.queryByText("Connection test succeeded")).toBeNull();
  });
});

describe("server editor: jump hosts, same server and vault accounts", () => {
  it("creates a new jump host through the save action and selects it", async () => {
    const s = setup({ ...newServerDraft(), host: "inner" });
    choose("Jump host", "\u0000create");
    const dialog = screen.getByRole("dialog", { name: "New jump host" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Create and select" }));
    expect(within(dialog).getByRole("alert").textContent).toBe("Enter an address.");
    const address = within(dialog).getByLabelText("Address");
    fireEvent.change(address, { target: { value: "admin@gw.example:2022" } });
    fireEvent.blur(address);
    fireEvent.click(within(dialog).getByRole("button", { name: "Create and select" }));
    await act(() => settle());
    expect(sent(s)[0]).toMatchObject({ id: "", host: "gw.example", port: 2022, username: "admin", authMethod: "password" });
    expect(screen.queryByRole("dialog", { name: "New jump host" })).toBeNull();
    expect(field("Jump host").value).toBe("new-1");
  });

  it("filters eight or more jump-host candidates by name or address and lists unusable ones disabled", () => {
    const hosts = Array.from({ length: 8 }, (_, i) => ({ id: `h${i}`, name: `Host ${i}`, host: `h${i}.example`, port: 22 }));
    const loop = { id: "back", name: "Back", host: "back.example", port: 22, via: { serverId: "me" } };
    const me = { id: "me", name: "Me", host: "me.example", port: 22, groupId: null, order: 0 };
    setup(me, { tree: { groups: [], servers: [...hosts, loop, me] } });
    const options = () => optionsOf(field("Jump host")).map((o) => [o.textContent, o.getAttribute("aria-disabled") === "true"]);
    expect(options()).toContainEqual(["Back (The jump hosts go through each other, which creates a loop.)", true]);
    type("Search jump hosts", "h3.EXAMPLE");
    expect(options().map(([label]) => label)).toEqual(["Connect directly", "Host 3", "Create a new jump host…"]);
  });

  it("notes the same server and asks before opening it with changes", async () => {
    const other = { id: "o1", name: "Other", host: "DB.example", port: 22, username: "root", groupId: null, order: 0 };
    const opened: string[] = [];
    const s = setup({ ...newServerDraft(), host: "db.example", port: "", username: "root" }, { tree: { groups: [], servers: [other] } });
    s.env.openRecord = (id) => opened.push(id);
    expect(screen.getByText(/This is the same server as 'Other'\./)).toBeTruthy();
    type("Name", "mine");
    fireEvent.click(screen.getByRole("button", { name: "Open that server" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Open that server without saving?" })).getByRole("button", { name: "Discard" }));
    expect(opened).toEqual(["o1"]);
    expect(sent(s)).toEqual([]);
  });

  it("moves the saved password of the old user name to the new one", async () => {
    const stored = { id: "s1", name: "S", host: "h", port: 22, username: "old", groupId: null, order: 0 };
    const account = { id: "acc1", serverId: "s1", username: "old", kind: "password", hasSecret: true };
    const s = setup(stored, { tree: { groups: [], servers: [stored] }, answers: { "vault:forServer": [account] } });
    await act(() => settle());
    type("Username", "new");
    const tick = screen.getByLabelText("Move the saved password of the old user 'old' to new") as HTMLInputElement;
    expect(tick.checked).toBe(true);
    await clickAndSettle("Save");
    expect(s.backend.callsOf("vault:save")).toEqual([[{ id: "acc1", serverId: "s1", username: "new", kind: "password" }]]);
  });

  it("offers no move for an account without a secret or from a password manager", async () => {
    const stored = { id: "s1", name: "S", host: "h", port: 22, username: "old", groupId: null, order: 0 };
    const accounts = [
      { id: "a", username: "old", kind: "password", hasSecret: false },
      { id: "b", username: "old", kind: "password", hasSecret: true, external: { profileId: "p" } },
    ];
    setup(stored, { tree: { groups: [], servers: [stored] }, answers: { "vault:forServer": accounts } });
    await act(() => settle());
    type("Username", "new");
    expect(screen.queryByLabelText(/Move the saved password/)).toBeNull();
  });
});
