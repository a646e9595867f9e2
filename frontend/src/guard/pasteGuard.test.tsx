/* The guard part of the paste dialog: a screened paste waits for its answer, an edited one for its new check. */
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { PasteDialog } from "../terminal/PasteDialog";
import { pastePlan } from "../terminal/paste";
import type { GuardDecision } from "./model";
import { pasteCheckWanted } from "./pasteGuard";
import { decisionOf, guardBackend, statusOf } from "./testing";

const SETTINGS = { pasteConfirm: "off", pasteLargeBytes: 0, pasteNormalizeNewlines: true, pasteTrim: false } as const;

function open(decision: GuardDecision, recheck: (text: string) => Promise<GuardDecision | null>) {
  const onPaste = vi.fn();
  const plan = pastePlan("ls\nrm -rf /srv\n", SETTINGS, true)!;
  render(<PasteDialog plan={plan} production bracketed={false} guard={{ decision, local: false, recheck }} onPaste={onPaste} onCancel={vi.fn()} />);
  return onPaste;
}
const pasteButton = () => screen.getByRole("button", { name: "Paste" }) as HTMLButtonElement;

beforeEach(() => {
  applyLanguage("en");
  guardBackend().answer("guard:resolve", { ok: true });
});

describe("paste screening", () => {
  it("asks for the answer before pasting a confirmed paste, and hands the decision on", async () => {
    const decision = decisionOf("confirm");
    const onPaste = open(decision, async () => null);
    expect(screen.getByRole("list", { name: "Matched rules" })).toBeTruthy();
    await act(async () => fireEvent.click(pasteButton()));
    await waitFor(() => expect(onPaste).toHaveBeenCalledWith("ls\rrm -rf /srv\r", decision));
  });

  it.each([
    ["en", "If you cancel, nothing is pasted."],
    ["ko", "취소하면 아무것도 붙여넣지 않습니다."],
  ] as const)("says that cancelling pastes nothing (%s)", (language, hint) => {
    applyLanguage(language);
    open(decisionOf("confirm"), async () => null);
    expect(document.querySelector(".guard-cancel-hint")!.textContent).toBe(hint);
  });

  it("keeps Paste off after an edit until the new check answers, 400 ms after the last edit", async () => {
    const recheck = vi.fn(async () => decisionOf("block", { checkId: "chk-2" }));
    open(decisionOf("warn"), recheck);
    expect(pasteButton().disabled).toBe(false);
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "ls\nrm -rf /\n" } });
    expect(pasteButton().disabled).toBe(true);
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "ls\nrm -rf /*\n" } });
    await waitFor(() => expect(recheck).toHaveBeenCalledTimes(1));
    expect(recheck).toHaveBeenCalledWith("ls\rrm -rf /*\r");
    await screen.findByText("A rule blocked this command, so it was not run.");
    expect(pasteButton().disabled).toBe(true);
  });

  it("screens pastes unless the server or the guard says not to", () => {
    expect(pasteCheckWanted(undefined, null)).toBe(true);
    expect(pasteCheckWanted("off", null)).toBe(false);
    expect(pasteCheckWanted(undefined, statusOf({ pasteCheck: false }))).toBe(false);
    expect(pasteCheckWanted(undefined, statusOf({ enabled: false }))).toBe(false);
  });
});
