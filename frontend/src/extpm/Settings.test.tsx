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
});
