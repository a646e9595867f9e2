/* The first-use notice in the frame's banner strip. */
import { act, render, screen } from "@testing-library/react";
import { FrameProvider } from "../frame/FrameContext";
import { FrameStore } from "../frame/store";
import { applyLanguage, currentLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { answerStart, settle } from "../test/frameHarness";
import { GuardNotice } from "./GuardNotice";
import { guardBackend, statusOf } from "./testing";

async function showNotice(language: "en" | "ko", answers: Record<string, unknown> = {}) {
  applyLanguage(language);
  const backend = guardBackend();
  answerStart(backend, { "guard:status": statusOf(), "settings:load": { ui: { language }, terminal: {} }, ...answers });
  const store = new FrameStore(createFacade());
  await store.start();
  render(<FrameProvider value={store}><GuardNotice /></FrameProvider>);
  await act(() => settle());
  return screen.getByRole("status");
}

describe("guard notice", () => {
  it.each([
    ["en", "Command guard is on Before you press Enter"],
    ["ko", "위험 명령 보호 기능이 켜져 있습니다 터미널에서 Enter를"],
  ] as const)("keeps its title apart from its text (%s)", async (language, start) => {
    expect((await showNotice(language)).textContent).toMatch(new RegExp(`^${start}`));
  });

  it.each([
    ["en", "1 built-in rule is turned off: Hard reset."],
    ["ko", "기본 제공 규칙 1개가 꺼져 있습니다: Hard reset."],
  ] as const)("names the built-in rule that is off (%s)", async (language, text) => {
    const notice = await showNotice(language, {
      "guard:rules": { builtin: [{ id: "git.reset-hard", name: "Hard reset", enabled: false }, { id: "fs.rm-root", name: "Delete root", enabled: true }], user: [], admin: [] },
    });
    expect(notice.textContent).toContain(text);
  });

  it("names the rule that is off again in Korean after the language switches", async () => {
    const rules = () => ({
      builtin: [{ id: "git.reset-hard", name: currentLanguage() === "ko" ? "강제 리셋" : "Hard reset", enabled: false }], user: [], admin: [],
    });
    const notice = await showNotice("en", { "guard:rules": rules });
    expect(notice.textContent).toContain("turned off: Hard reset.");
    await act(async () => applyLanguage("ko"));
    await act(() => settle());
    expect(notice.textContent).toContain("꺼져 있습니다: 강제 리셋.");
    expect(notice.textContent).not.toContain("Hard reset");
  });
});
