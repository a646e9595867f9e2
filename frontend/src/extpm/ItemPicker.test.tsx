import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import { ItemPicker } from "./ItemPicker";

const HOME = "0f8fad5b-d9cb-469f-a165-70867728950e";
const listWith = (state: Record<string, unknown>) => ({
  profiles: [{ id: HOME, provider: "bitwarden", name: "Home", cliPath: "/opt/bw", status: { profileId: HOME, state } }],
});

async function opened(backend: FakeBackend, onPick = vi.fn()) {
  render(<ItemPicker api={createFacade()} onPick={onPick} onClose={() => undefined} />);
  await searched();
  return { dialog: screen.getByRole("dialog"), backend, onPick };
}

// Lets the answers arrive, then the search's typing pause pass.
async function searched() {
  await act(async () => settle());
  await act(async () => {
    vi.advanceTimersByTime(300);
    await settle();
  });
  await act(async () => settle());
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  applyLanguage("en");
});

describe("the item picker", () => {
  it.each([
    ["en", "The Bitwarden profile Home can't be used now (Error).",
      "bw could not be started (EACCES): the file is not executable, access to it is denied, or it is not a program this system can run. Make it executable (chmod +x), or choose the right program with \"Choose program…\"."],
    ["ko", "Bitwarden 프로필 Home은(는) 지금 쓸 수 없습니다(오류).",
      "bw 프로그램을 시작하지 못했습니다(EACCES). 실행 권한이 없거나 접근이 거부되었거나 이 시스템에서 실행할 수 있는 프로그램이 아닙니다. 파일에 실행 권한을 주거나(chmod +x) \"프로그램 선택…\"으로 올바른 프로그램을 고르세요."],
  ])("says a program that cannot be run is not a locked profile, with the settings' detail (%s)", async (language, lead, detail) => {
    applyLanguage(language);
    const backend = installFakeBackend()
      .answer("extpm:list", listWith({ state: "error", code: "unsafeCli", startError: "EACCES" }))
      .answer("extpm:search", []);
    const { dialog } = await opened(backend);
    expect(within(dialog).getByText(lead)).toBeTruthy();
    expect(within(dialog).getByText(detail)).toBeTruthy();
    expect(within(dialog).queryByRole("button", { name: language === "en" ? "Unlock" : "잠금 해제" })).toBeNull();
    expect(backend.callsOf("extpm:search")).toEqual([]);
    expect(within(dialog).getByRole("button", { name: language === "en" ? "Link" : "연결" }).hasAttribute("disabled")).toBe(true);
  });

  it("unlocks a locked profile in place, then lists its items and links the chosen one", async () => {
    let state: Record<string, unknown> = { state: "locked" };
    const backend = installFakeBackend()
      .on("extpm:list", () => listWith(state))
      .on("extpm:unlock", (_id: unknown, password: unknown) => {
        if (password !== "pw") throw { code: "badPassword", message: "The master password is incorrect." };
        state = { state: "unlocked" };
        return { ok: true };
      })
      .answer("extpm:search", [{ id: "db-1", name: "Database", username: "root" }]);
    const { dialog, onPick } = await opened(backend);
    expect(within(dialog).getByText("The Bitwarden profile Home is locked. Unlock it with its master password to choose an item.")).toBeTruthy();
    expect(backend.callsOf("extpm:search")).toEqual([]);
    expect(within(dialog).getByRole("button", { name: "Link" }).hasAttribute("disabled")).toBe(true);

    const field = within(dialog).getByLabelText("Master password");
    const enter = async (value: string) => {
      fireEvent.change(field, { target: { value } });
      fireEvent.keyDown(field, { key: "Enter" });
      await searched();
    };
    await enter("wrong");
    expect(within(dialog).getByRole("alert").textContent).toBe("The master password is incorrect.");
    await enter("pw");
    expect(backend.callsOf("extpm:unlock")).toEqual([[HOME, "wrong"], [HOME, "pw"]]);
    expect(backend.callsOf("extpm:search")).toEqual([[HOME, ""]]);
    fireEvent.click(within(dialog).getByRole("option", { name: /Database/ }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Link" }));
    expect(onPick).toHaveBeenCalledWith(expect.objectContaining({ profileId: HOME, itemId: "db-1" }));
  });

  it("brings the unlock back when the profile locked itself since the list was read", async () => {
    let state: Record<string, unknown> = { state: "unlocked" };
    const backend = installFakeBackend()
      .on("extpm:list", () => listWith(state))
      .on("extpm:search", () => {
        state = { state: "locked" };
        throw { code: "locked", message: "The external password manager is locked.", detail: "extpm_locked", errorCode: "VAULT-9002" };
      });
    const { dialog } = await opened(backend);
    expect(within(dialog).getByRole("button", { name: "Unlock" })).toBeTruthy();
    expect(within(dialog).queryByRole("listbox")).toBeNull();
  });
});
