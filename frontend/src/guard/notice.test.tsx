/* The first-use notice in the frame's banner strip. */
import { act, render, screen } from "@testing-library/react";
import { FrameProvider } from "../frame/FrameContext";
import { FrameStore } from "../frame/store";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { answerStart, settle } from "../test/frameHarness";
import { GuardNotice } from "./GuardNotice";
import { guardBackend, statusOf } from "./testing";

describe("guard notice", () => {
  it.each([
    ["en", "Command guard is on Before you press Enter"],
    ["ko", "위험 명령 보호 기능이 켜져 있습니다 터미널에서 Enter를"],
  ] as const)("keeps its title apart from its text (%s)", async (language, start) => {
    applyLanguage(language);
    const backend = guardBackend();
    answerStart(backend, { "guard:status": statusOf(), "settings:load": { ui: { language }, terminal: {} } });
    const store = new FrameStore(createFacade());
    await store.start();
    render(<FrameProvider value={store}><GuardNotice /></FrameProvider>);
    await act(() => settle());
    expect(screen.getByRole("status").textContent).toMatch(new RegExp(`^${start}`));
  });
});
