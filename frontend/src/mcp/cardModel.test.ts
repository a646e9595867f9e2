import { applyLanguage } from "../i18n";
import {
  approveBlock, approveFill, approveLabel, blockText, closedText, delayLeft, newCardView, readyAt, toolLabel, withVisibility, type ApproveBlock, type CardView,
} from "./cardModel";
import type { Obj } from "./model";

beforeEach(() => applyLanguage("en"));

const WALL = 1_000_000;
const card = (patch: Obj = {}): Obj => ({
  requestId: "r-1", command: "ls", commandSha256: "h", approveDelayMs: 600, expiresAt: WALL + 60_000,
  guard: { verdict: { action: "allow", hits: [] } }, risk: { level: "none", hits: [] }, server: { name: "web-1", grade: "dev" }, flags: {}, ...patch,
});
const shown = (doc: Obj, patch: Partial<CardView> = {}): CardView => ({ ...newCardView(doc, 0, true), ...patch });

describe("the approve gate", () => {
  const typeName = { guard: { verdict: { action: "typeName", hits: [] }, typedTarget: "DB-Main" } };
  it.each<[string, Obj, Partial<CardView>, number, ApproveBlock | null]>([
    ["busy comes first, even when expired and editing", { expiresAt: WALL }, { busy: "continuing", mode: "edit", shownSince: null }, 5_000, "busy"],
    ["expired before editing", { expiresAt: WALL }, { mode: "edit" }, 5_000, "expired"],
    ["editing before not shown", {}, { mode: "edit", shownSince: null }, 5_000, "editing"],
    ["not shown before the delay", {}, { shownSince: null }, 0, "notShown"],
    ["the delay before the typed name", typeName, {}, 599, "delay"],
    ["a second of being shown, even without a delay", { approveDelayMs: 0 }, { shownSince: 4_500 }, 5_000, "delay"],
    ["the typed name before the read budget", { ...typeName, flags: { readTotalOver: true } }, { typed: "db-mai" }, 5_000, "typeName"],
    ["the typed name matches trimmed and without case", { ...typeName, flags: { readTotalOver: true } }, { typed: "  db-main " }, 5_000, "readTotalOver"],
    ["a blank target never matches", { guard: { verdict: { action: "typeName", hits: [] } }, server: { name: " " } }, { typed: "" }, 5_000, "typeName"],
    ["the server name is the target without the guard's", { guard: { verdict: { action: "typeName", hits: [] } } }, { typed: "WEB-1" }, 5_000, null],
    ["continuing the connection lifts the read budget", { flags: { readTotalOver: true } }, { continued: true }, 5_000, null],
    ["ready", {}, {}, 1_000, null],
  ])("%s", (_, patch, view, now, expected) => {
    const doc = card(patch);
    expect(approveBlock(doc, shown(doc, view), now, WALL)).toBe(expected);
  });

  it("gives each reason its title", () => {
    expect(blockText("notShown")).toBe("The card must be visible and the window must have focus to approve");
    applyLanguage("ko");
    expect(blockText("readTotalOver")).toBe("이 연결이 많이 읽었습니다. 먼저 이 연결 계속을 누르세요");
  });
});

describe("the approve delay", () => {
  it("counts from opening and from a second of being shown, whichever ends later", () => {
    const hidden = newCardView(card({ approveDelayMs: 1500 }), 100, false);
    expect(readyAt(hidden)).toBeNull();
    expect(delayLeft(hidden, 5_000)).toBe(1500);
    const back = withVisibility(hidden, true, 1_000);
    expect(readyAt(back)).toBe(2_000);
    expect(delayLeft(back, 1_999.2)).toBe(1);
    expect(withVisibility(back, true, 1_900)).toBe(back);
    expect(withVisibility(back, false, 1_950).shownSince).toBeNull();
    expect(readyAt(newCardView(card({ approveDelayMs: 1500 }), 100, true))).toBe(1_600);
  });

  it("labels the button by state and risk, with the wait to a tenth while it runs", () => {
    const doc = card();
    expect(approveLabel(doc, shown(doc), 1_000)).toBe("Approve");
    expect(approveLabel(doc, shown(doc), 451)).toBe("Approve (0.6)");
    expect(approveLabel(doc, shown(doc, { busy: "approving" }), 0)).toBe("Sending");
    expect(approveLabel(doc, shown(doc, { mode: "edit" }), 1_000)).toBe("Check and run");
    const risky = card({ guard: { verdict: { action: "confirm", hits: [] } } });
    expect(approveLabel(risky, shown(risky), 1_000)).toBe("Run anyway");
    expect(approveLabel(doc, shown(doc, { shownSince: null }), 0)).toBe("Approve");
    expect(approveFill(shown(doc), 500)).toBe(0.5);
    expect(approveFill(shown(doc, { shownSince: null }), 500)).toBe(0);
  });
});

describe("labels", () => {
  it.each<[string, string, string | null, boolean]>([
    ["approved", "Approved", null, true],
    ["deniedWithNote", "Denied with a note", null, false],
    ["expired", "Expired", "If the agent asks again, a new card appears", false],
    ["revoked", "Revoked", "This agent was revoked. To use it again, pair it again", false],
    ["stopAll", "Closed by Stop all", "New requests are not accepted until you turn it on again", false],
    ["somethingNew", "somethingNew", null, false],
  ])("closed as %s", (reason, text, hint, success) => {
    expect(closedText(reason)).toEqual({ text, hint, success });
  });

  it("names the tools in both languages, any other by its name", () => {
    expect([toolLabel("get_session_output"), toolLabel("pair"), toolLabel("custom_tool")]).toEqual(["Read terminal screen", "Connection request", "custom_tool"]);
    applyLanguage("ko");
    expect([toolLabel("run_command"), closedText("scopeChanged").hint]).toEqual(["명령 실행", "범위가 좁아져 닫혔습니다"]);
  });
});
