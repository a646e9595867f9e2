import { chipLook } from "./GuardChip";
import type { GateTabState } from "./gateState";
import { answeredNotice, noticeShown } from "./GuardNotice";
import { statusOf } from "./testing";

const gate = (change: Partial<GateTabState>): GateTabState => ({ skip: null, method: null, uncertain: false, at: 1, ...change });

describe("guard chip", () => {
  it.each([
    ["the guard is off", statusOf({ enabled: false }), "strict", gate({ skip: "secret" }), "guard.chip.off", "warning"],
    ["the server's guard is off, whatever the gate says", statusOf(), "off", gate({ skip: "secret" }), "guard.chip.skip", "warning"],
    ["a full-screen program", statusOf(), undefined, gate({ skip: "alt" }), "guard.chip.skip", "warning"],
    ["a password prompt", statusOf(), undefined, gate({ skip: "secret" }), "guard.chip.skip", "default"],
    ["a line let through unread", statusOf(), "strict", gate({ uncertain: true }), "guard.chip.uncertain", "warning"],
    ["a stricter server", statusOf(), "strict", null, "guard.chip.strict", "default"],
    ["the usual case", statusOf(), undefined, null, "guard.chip.on", "default"],
  ])("shows %s", (_case, status, level, state, label, tone) => {
    expect(chipLook(status, level, state)).toMatchObject({ label, tone });
  });

  it("marks a guard the policy switched on as locked", () => {
    expect(chipLook(statusOf({ enabledLocked: true }), undefined, null).locked).toBe(true);
  });
});

describe("first-use notice", () => {
  it("shows until answered for this version, and never once turned off", () => {
    expect(noticeShown(statusOf(), { guard: {} })).toBe(true);
    expect(noticeShown(null, { guard: {} })).toBe(false);
    expect(noticeShown(statusOf({ enabled: false }), { guard: {} })).toBe(false);
    const ok = answeredNotice({ guard: { blockProd: true } }, false);
    expect(ok).toEqual({ guard: { blockProd: true, notice: 1 } });
    expect(noticeShown(statusOf(), ok)).toBe(false);
    const off = answeredNotice({}, true);
    expect(off).toEqual({ guard: { notice: 1, noticeOff: true } });
    expect(noticeShown(statusOf(), { guard: { notice: 0, noticeOff: true } })).toBe(false);
  });
});
