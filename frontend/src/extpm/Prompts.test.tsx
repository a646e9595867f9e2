import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { FrameProvider } from "../frame/FrameContext";
import { applyLanguage } from "../i18n";
import { PromptHost } from "../prompts/PromptHost";
import { choose } from "../test/choose";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { ExtPmPrompts } from "./Prompts";

async function mounted(): Promise<Harness> {
  const h = await startedStore();
  h.backend.answer("ssh:extpmAnswer", null).answer("extpm:writeAnswer", null).answer("ssh:passwordAnswer", null);
  render(<FrameProvider value={h.store}><PromptHost /><ExtPmPrompts /></FrameProvider>);
  await act(async () => settle());
  return h;
}

const emit = async (h: Harness, event: string, payload: object) => {
  await act(async () => {
    h.backend.emit(event, [payload], "main");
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
afterEach(() => applyLanguage("en"));

describe("password-manager prompts", () => {
  it("asks for the master password, says when it was wrong, and closes a withdrawn question", async () => {
    const h = await mounted();
    await emit(h, "ssh:extpmPrompt", { requestId: "u1", profileId: "p", provider: "bitwarden", profileName: "Work", reason: "locked" });
    const dialog = screen.getByRole("dialog", { name: "Unlock Work" });
    fireEvent.change(within(dialog).getByLabelText("Master password"), { target: { value: "pw" } });
    await press("Unlock", dialog);
    expect(h.backend.callsOf("ssh:extpmAnswer")).toEqual([["u1", { answer: "unlock", password: "pw" }]]);

    await emit(h, "ssh:extpmPrompt", { requestId: "u2", profileId: "p", provider: "bitwarden", profileName: "Work", reason: "locked", error: "badPassword" });
    expect(screen.getByRole("alert").textContent).toBe("The master password is incorrect.");
    await emit(h, "ssh:extpmPrompt", { requestId: "u2", withdraw: true });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("unlocks with Enter in the password field, and asks 1Password for its own sign-in", async () => {
    const h = await mounted();
    await emit(h, "ssh:extpmPrompt", { requestId: "u1", profileId: "p", provider: "bitwarden", profileName: "Work", reason: "locked" });
    const field = within(screen.getByRole("dialog", { name: "Unlock Work" })).getByLabelText("Master password");
    expect(document.activeElement).toBe(field);
    await act(async () => {
      fireEvent.keyDown(field, { key: "Enter" });
      await settle();
    });
    expect(h.backend.callsOf("ssh:extpmAnswer")).toEqual([]);
    fireEvent.change(field, { target: { value: "pw" } });
    await act(async () => {
      fireEvent.keyDown(field, { key: "Enter" });
      await settle();
    });
    expect(h.backend.callsOf("ssh:extpmAnswer")).toEqual([["u1", { answer: "unlock", password: "pw" }]]);

    for (const [language, lead] of [
      ["en", "The 1Password profile Team is locked. Unlock signs in through the 1Password app, then goes on connecting."],
      ["ko", "1Password 프로필 Team이(가) 잠겨 있습니다. 잠금 해제를 누르면 1Password 앱에서 로그인한 다음 연결을 이어 갑니다."],
    ] as const) {
      act(() => applyLanguage(language));
      await emit(h, "ssh:extpmPrompt", { requestId: `op-${language}`, profileId: "q", provider: "1password", profileName: "Team", reason: "locked" });
      const dialog = screen.getByRole("dialog");
      expect(within(dialog).getByText(lead)).toBeTruthy();
      expect(within(dialog).queryByLabelText(/Master password|마스터 비밀번호/)).toBeNull();
      await press(language === "en" ? "Unlock" : "잠금 해제", dialog);
      expect(h.backend.callsOf("ssh:extpmAnswer").at(-1)).toEqual([`op-${language}`, { answer: "unlock" }]);
    }
  });

  it.each([
    ["en", "Unlock", "Account", "Choose the one this profile uses"],
    ["ko", "잠금 해제", "계정", "이 프로필이 쓸 계정을 고르세요"],
  ])("asks which 1Password account to use when several are signed in, and keeps it in the profile first, in %s", async (language, unlockWord, accountWord, ask) => {
    const h = await mounted();
    act(() => applyLanguage(language));
    h.backend
      .answer("extpm:list", { profiles: [{ id: "q", provider: "1password", name: "Team", cliPath: "/opt/op", serverUrl: null, account: null }] })
      .answer("extpm:accounts", [
        { id: "ACC1", shorthand: null, email: "me@example.org", url: "my.example" },
        { id: "ACC2", shorthand: "team", email: "ops@team.example", url: "team.example" },
      ])
      .answer("extpm:saveProfile", {});
    await emit(h, "ssh:extpmPrompt", { requestId: "op1", profileId: "q", provider: "1password", profileName: "Team", reason: "locked" });
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain(ask);
    const unlock = within(dialog).getByRole("button", { name: unlockWord }) as HTMLButtonElement;
    expect(unlock.disabled).toBe(true);
    choose(within(dialog).getByRole("combobox", { name: accountWord }), "ACC2");
    await act(async () => settle());
    expect(dialog.textContent).not.toContain(ask);
    await press(unlockWord, dialog);
    expect(h.backend.callsOf("extpm:saveProfile")).toEqual([[{ id: "q", provider: "1password", name: "Team", serverUrl: null, account: "ACC2" }]]);
    expect(h.backend.callsOf("ssh:extpmAnswer")).toEqual([["op1", { answer: "unlock" }]]);
  });

  it.each([
    ["en", "Type it myself", "Sign in from the settings, or type the server password yourself.", "Your administrator's policy lets server passwords come only from the password manager"],
    ["ko", "직접 입력", "설정에서 로그인하거나 서버 비밀번호를 직접 입력하세요.", "관리자 정책상 서버 비밀번호는 비밀번호 관리자에서만 가져올 수 있으니"],
  ])("offers typing the password only where the policy allows it, in %s", async (language, manual, offered, onlyManager) => {
    const h = await mounted();
    act(() => applyLanguage(language));
    await emit(h, "ssh:extpmPrompt", { requestId: "u1", profileId: "p", provider: "bitwarden", profileName: "Work", reason: "needLogin" });
    let dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain(offered);
    await press(manual, dialog);
    expect(h.backend.callsOf("ssh:extpmAnswer")).toEqual([["u1", { answer: "manual" }]]);

    await emit(h, "ssh:extpmPrompt", { requestId: "u2", profileId: "p", provider: "bitwarden", profileName: "Work", reason: "needLogin", manualAllowed: false });
    dialog = screen.getByRole("dialog");
    expect(within(dialog).queryByRole("button", { name: manual })).toBeNull();
    expect(dialog.textContent).toContain(onlyManager);
    expect(dialog.textContent).not.toContain(offered);
  });

  it("shows the write-back strip after the connection questions and toasts the result", async () => {
    const h = await mounted();
    await emit(h, "ssh:passwordPrompt", { requestId: "pw1", host: "web", port: 22, user: "root", serverId: "s", serverName: "web" });
    await emit(h, "extpm:writePrompt", { requestId: "w1", profileId: "p", provider: "bitwarden", profileName: "Work", itemName: "Db", serverName: null });
    expect(screen.queryByText(/Save the password you typed/)).toBeNull();
    await press("Cancel", screen.getByRole("dialog"));
    const strip = screen.getByText("Save the password you typed for - in the item Db of Work?").parentElement!;
    await press("Save", strip);
    expect(h.backend.callsOf("extpm:writeAnswer")).toEqual([["w1", { answer: "save" }]]);
    expect(screen.queryByText(/Save the password you typed/)).toBeNull();

    await emit(h, "extpm:writeResult", { ok: false, itemName: "Db", message: "Couldn't change it", code: "conflict" });
    expect(h.toasts.at(-1)).toEqual({ tone: "warn", text: "Couldn't change it", duration: 8000 });
  });
});
