import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { settle } from "../test/frameHarness";
import { openSettingsPage } from "../test/settingsHarness";
import "./registerSettings";

afterEach(() => {
  cleanup();
  applyLanguage("en");
});

const PROFILES = {
  profiles: [
    { id: "p1", provider: "1password", name: "Team", status: { profileId: "p1", state: { state: "notInstalled" } } },
    { id: "p2", provider: "bitwarden", name: "Home", cliPath: "/usr/bin/bw", status: { profileId: "p2", state: { state: "locked" } } },
  ],
};
const profile = (id: string) => document.querySelector<HTMLElement>(`[data-profile="${id}"]`)!;

describe("password-manager profiles", () => {
  it.each([
    ["en", "Install the 1Password command-line program (op), then pick it with \"Choose program…\"."],
    ["ko", "1Password 명령줄 프로그램(op)을 설치한 다음 \"프로그램 선택…\"으로 고르세요."],
  ])("says what to install for a manager without its program (%s)", async (language, hint) => {
    await openSettingsPage("extpm", { "extpm:list": PROFILES });
    act(() => applyLanguage(language));
    expect(within(profile("p1")).getByText(hint)).toBeTruthy();
    expect(within(profile("p2")).queryByText(/op\)|bw\)/)).toBeNull();
  });

  it("shows the programs found on this computer for a profile without its program", async () => {
    await openSettingsPage("extpm", {
      "extpm:list": PROFILES,
      "extpm:detectCli": (kind: unknown) => (kind === "1password" ? ["/usr/local/bin/op", "/opt/op/op"] : ["/usr/bin/bw"]),
    });
    await act(() => settle());
    expect(within(profile("p1")).getByText(/^Found on this computer/).textContent).toContain("/usr/local/bin/op/opt/op/op");
    expect(within(profile("p2")).queryByText(/^Found on this computer/)).toBeNull();
  });

  it.each([["en", "Email", "Master password"], ["ko", "이메일", "마스터 비밀번호"]])("labels the sign-in fields of a signed-out Bitwarden profile (%s)", async (language, email, master) => {
    await openSettingsPage("extpm", { "extpm:list": { profiles: [{ ...PROFILES.profiles[1], status: { profileId: "p2", state: { state: "loggedOut" } } }] } });
    act(() => applyLanguage(language));
    for (const name of [email, master]) {
      const label = within(profile("p2")).getByText(name, { selector: "span" });
      expect(label.closest("label")!.querySelector("input")).not.toBeNull();
    }
  });

  it.each([
    ["en", "bw ended with an error (failed). Run \"bw --version\" in a terminal to see why, then choose the program again or update it."],
    ["ko", "bw 프로그램이 오류로 끝났습니다(failed). 터미널에서 \"bw --version\"을 실행해 이유를 확인한 다음 프로그램을 다시 고르거나 업데이트하세요."],
  ])("says what failed and what to try for a program in the error state (%s)", async (language, hint) => {
    await openSettingsPage("extpm", { "extpm:list": { profiles: [{ ...PROFILES.profiles[1], status: { profileId: "p2", state: { state: "error", code: "failed" } } }] } });
    act(() => applyLanguage(language));
    expect(within(profile("p2")).getByText(hint)).toBeTruthy();
  });

  it.each([
    ["en", { exitStatus: 3 }, "bw ended with exit status 3 (failed). Run \"bw --version\" in a terminal to see why, then choose the program again or update it."],
    ["ko", { exitStatus: 3 }, "bw 프로그램이 오류로 끝났습니다(종료 상태 3, failed). 터미널에서 \"bw --version\"을 실행해 이유를 확인한 다음 프로그램을 다시 고르거나 업데이트하세요."],
    ["en", { signal: 11, signalName: "SIGSEGV" }, "bw was ended by signal 11 (SIGSEGV): it crashed or something stopped it (failed). Run \"bw --version\" in a terminal; if it crashes there too, reinstall or update it, then pick it again with \"Choose program…\"."],
    ["ko", { signal: 11, signalName: "SIGSEGV" }, "bw 프로그램이 신호 11 (SIGSEGV)에 의해 종료되었습니다. 비정상 종료했거나 외부에서 중지되었습니다(failed). 터미널에서 \"bw --version\"을 실행해 보고, 거기서도 멈추면 프로그램을 다시 설치하거나 업데이트한 다음 \"프로그램 선택…\"으로 다시 고르세요."],
    ["en", { signal: 200 }, "bw was ended by signal 200: it crashed or something stopped it (failed). Run \"bw --version\" in a terminal; if it crashes there too, reinstall or update it, then pick it again with \"Choose program…\"."],
    ["en", { code: "unsafeCli", startError: "EACCES" }, "bw could not be started (EACCES): the file is not executable, access to it is denied, or it is not a program this system can run. Make it executable (chmod +x), or choose the right program with \"Choose program…\"."],
    ["ko", { code: "unsafeCli", startError: "EACCES" }, "bw 프로그램을 시작하지 못했습니다(EACCES). 실행 권한이 없거나 접근이 거부되었거나 이 시스템에서 실행할 수 있는 프로그램이 아닙니다. 파일에 실행 권한을 주거나(chmod +x) \"프로그램 선택…\"으로 올바른 프로그램을 고르세요."],
    ["en", { code: "unsafeCli" }, "bw was not run: the file changed after it was chosen, or is not a plain file. If you updated it, choose it again with \"Choose program…\"."],
    ["ko", { code: "unsafeCli" }, "bw 프로그램을 실행하지 않았습니다. 고른 뒤에 파일이 바뀌었거나 일반 파일이 아닙니다. 프로그램을 업데이트했다면 \"프로그램 선택…\"으로 다시 고르세요."],
  ])("names how the program's last run ended and what to try (%s, %j)", async (language, exit, hint) => {
    await openSettingsPage("extpm", { "extpm:list": { profiles: [{ ...PROFILES.profiles[1], status: { profileId: "p2", state: { state: "error", code: "failed", ...exit } } }] } });
    act(() => applyLanguage(language));
    expect(within(profile("p2")).getByText(hint)).toBeTruthy();
  });

  it.each([
    ["en", "It said: “Unlock refused: account suspended”"],
    ["ko", "프로그램 메시지: “Unlock refused: account suspended”"],
  ])("quotes what the program said about its failed run (%s)", async (language, said) => {
    await openSettingsPage("extpm", { "extpm:list": { profiles: [{ ...PROFILES.profiles[1], status: { profileId: "p2", state: { state: "error", code: "failed", exitStatus: 3, toolMessage: "Unlock refused: account suspended" } } }] } });
    act(() => applyLanguage(language));
    expect(within(profile("p2")).getByText(said)).toBeTruthy();
  });

  it("shows a profile's failure at that profile, not under the new profile's form", async () => {
    const page = await openSettingsPage("extpm", { "extpm:list": PROFILES });
    page.backend.on("extpm:unlock", () => ({ ok: false, message: "Wrong master password." }));
    fireEvent.change(within(profile("p2")).getByLabelText("Master password"), { target: { value: "x" } });
    await act(async () => {
      fireEvent.click(within(profile("p2")).getByRole("button", { name: "Unlock" }));
      await settle();
    });
    expect(within(profile("p2")).getByRole("alert").textContent).toBe("Wrong master password.");
    expect(screen.getAllByRole("alert")).toHaveLength(1);
  });

  it("unlocks and signs in with Enter in the master password field", async () => {
    const page = await openSettingsPage("extpm", { "extpm:list": PROFILES });
    page.backend.on("extpm:unlock", () => ({ ok: true })).on("extpm:login", () => ({ ok: true }));
    const enter = async (value: string) => {
      const field = within(profile("p2")).getByLabelText("Master password");
      fireEvent.change(field, { target: { value } });
      await act(async () => {
        fireEvent.keyDown(field, { key: "Enter" });
        await settle();
      });
    };
    await enter("pw");
    expect(page.backend.callsOf("extpm:unlock")).toEqual([[PROFILES.profiles[1]!.id, "pw"]]);
    page.backend.answer("extpm:list", { profiles: [{ ...PROFILES.profiles[1], status: { profileId: "p2", state: { state: "loggedOut" } } }] });
    page.backend.emit("extpm:changed", []);
    await act(async () => settle());
    await enter("pw2");
    expect(page.backend.callsOf("extpm:login")).toEqual([["p2", { email: "", password: "pw2" }]]);
  });
});
