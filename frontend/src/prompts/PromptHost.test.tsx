import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { FrameProvider } from "../frame/FrameContext";
import { applyLanguage } from "../i18n";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { PromptHost } from "./PromptHost";
import { SaveStripBanner } from "./SaveOffer";

async function mounted(overrides: Record<string, unknown> = {}): Promise<Harness> {
  const h = await startedStore(overrides);
  h.backend.answer("ssh:hostKeyAnswer", null).answer("ssh:passwordAnswer", null)
    .answer("ssh:passphraseAnswer", null).answer("vault:savePromptAnswer", null);
  render(<FrameProvider value={h.store}><SaveStripBanner /><PromptHost /></FrameProvider>);
  await act(async () => settle());
  return h;
}

const emit = async (h: Harness, event: string, question: object) => {
  await act(async () => {
    h.backend.emit(event, [question], "main");
    await settle();
  });
};
const press = async (name: string | RegExp, scope: HTMLElement = document.body) => {
  await act(async () => {
    fireEvent.click(within(scope).getByRole("button", { name }));
    await settle();
  });
};

beforeEach(() => applyLanguage("en"));

describe("connection prompts", () => {
  it("sends an empty password as text, after the host key was trusted", async () => {
    const h = await mounted();
    await emit(h, "ssh:passwordPrompt", { requestId: "p1", host: "web", port: 22, serverName: "Web", username: "al", prompt: "Password:" });
    await emit(h, "ssh:hostKeyPrompt", { requestId: "h1", host: "web", port: 22, fingerprint: "SHA256:abcdefgh", algorithm: "ED25519" });
    expect(screen.getByRole("dialog").textContent).toContain("New host");
    expect(screen.getByLabelText("New fingerprint").textContent).toBe("SHA256:abcdefgh");
    await press("Trust and connect");
    expect(h.backend.callsOf("ssh:hostKeyAnswer")).toEqual([["h1", true]]);

    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("Web: enter password");
    expect(dialog.textContent).toContain("al@web:22");
    await press("Connect");
    expect(h.backend.callsOf("ssh:passwordAnswer")).toEqual([["p1", ""]]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("warns of a changed key on a chain hop, and closing refuses it", async () => {
    const h = await mounted();
    await emit(h, "ssh:hostKeyPrompt", {
      requestId: "h2", host: "db", port: 22, fingerprint: "SHA256:new", previousFingerprint: "SHA256:old",
      algorithm: "RSA", via: "bastion", hop: { index: 2, total: 2 },
    });
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("Warning: the host key has changed");
    expect(dialog.textContent).toContain("Via bastion · step 2/2 A different jump host can mean a different server");
    expect(screen.getByLabelText("Previous fingerprint").textContent).toBe("SHA256:old");
    expect(within(dialog).getByRole("button", { name: "Trust at my own risk" })).toBeTruthy();
    await press("Close");
    expect(h.backend.callsOf("ssh:hostKeyAnswer")).toEqual([["h2", false]]);
  });

  it("offers the vault only with a master password, and sends the remember choice", async () => {
    const h = await mounted();
    await emit(h, "ssh:passphrasePrompt", {
      requestId: "k1", host: "web", username: "al", keyLabel: "id_ed25519", canRemember: true, canStore: false, rememberDefault: true,
    });
    const vault = screen.getByLabelText(/^Save in the vault \(/) as HTMLInputElement;
    expect(vault.disabled).toBe(true);
    expect((screen.getByLabelText("Remember until the app closes") as HTMLInputElement).checked).toBe(true);
    const ok = within(screen.getByRole("dialog")).getByRole("button", { name: "OK" }) as HTMLButtonElement;
    expect(ok.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Key passphrase"), { target: { value: "pw" } });
    fireEvent.click(screen.getByLabelText("Use once"));
    await press("OK");
    expect(h.backend.callsOf("ssh:passphraseAnswer")).toEqual([["k1", { passphrase: "pw", remember: "once" }]]);
  });

  it("asks for the master password before saving, and a cancel stops later offers", async () => {
    const h = await mounted();
    await emit(h, "vault:savePrompt", { requestId: "s1", host: "web", port: 22, username: "al", serverName: "Web", needsMaster: true });
    expect(screen.getByRole("status").textContent).toContain("al@webSave the password?");
    await press("Save", screen.getByRole("status"));
    expect(h.backend.callsOf("vault:savePromptAnswer")).toEqual([]);
    expect(screen.getByRole("dialog").textContent).toContain("al@web (Web)");
    await press("Cancel");
    await emit(h, "vault:savePrompt", { requestId: "s2", host: "web", username: "al" });
    expect(h.backend.callsOf("vault:savePromptAnswer")).toEqual([["s1", { answer: "once" }], ["s2", { answer: "once" }]]);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("names the server once, with the port that tells it from others on its address", async () => {
    const h = await mounted();
    await emit(h, "vault:savePrompt", { requestId: "s1", host: "127.0.0.1", port: 22471, username: "u", serverName: "127.0.0.1:22471", needsMaster: true });
    expect(screen.getByRole("status").textContent).toMatch(/^u@127\.0\.0\.1:22471Save the password\?/);
    await press("Save", screen.getByRole("status"));
    expect(screen.getByRole("dialog").textContent).not.toContain("(127.0.0.1");
  });

  it("saves with a new master password and refreshes the vault", async () => {
    const h = await mounted({ "vault:status": { unlocked: false, recoveryPolicy: "off" } });
    await emit(h, "vault:savePrompt", { requestId: "s1", host: "web", username: "al", update: true, needsMasterSetup: true });
    await press("Replace");
    const save = within(screen.getByRole("dialog")).getByRole("button", { name: "Save" }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("New master password (at least 8 characters)"), { target: { value: "long enough" } });
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Confirm new master password"), { target: { value: "long enough" } });
    expect(save.disabled).toBe(false);
    const before = h.store.getState().vaultVersion;
    await press("Save");
    expect(h.backend.callsOf("vault:savePromptAnswer")).toEqual([["s1", { answer: "save", newMasterPassword: "long enough" }]]);
    expect(h.store.getState().vaultVersion).toBe(before + 1);
  });

  it("speaks Korean", async () => {
    const h = await mounted({ "settings:load": { ui: { language: "ko" }, terminal: {} } });
    await emit(h, "ssh:hostKeyPrompt", { requestId: "h1", host: "web", port: 22, fingerprint: "ab:cd", algorithm: "ED25519" });
    expect(screen.getByRole("dialog").textContent).toContain("새 호스트 확인");
    expect(screen.getByRole("button", { name: "신뢰하고 접속" })).toBeTruthy();
  });
});
