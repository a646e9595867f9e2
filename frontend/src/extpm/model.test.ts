import { describe, expect, it } from "vitest";
import {
  activityGate, addWritePrompt, liveWritePrompts, readStatuses, readUnlockPrompt, readWritePrompt, refOf, unlockedCount,
  WRITE_PROMPT_MS,
} from "./model";

const status = (id: string, state: string) => ({ profileId: id, provider: "bitwarden", name: id, state: { state }, version: null, cliPathLocked: false });

describe("password-manager window state", () => {
  it("counts the open profiles of a change notice and drops what does not read", () => {
    const list = readStatuses([status("a", "unlocked"), status("b", "locked"), { profileId: 3 }, status("c", "unlocked")]);
    expect(list.map((s) => s.profileId)).toEqual(["a", "b", "c"]);
    expect(unlockedCount(list)).toBe(2);
    expect(unlockedCount(readStatuses([]))).toBe(0);
  });

  it("reports activity at most once a minute", () => {
    let now = 1_000;
    const gate = activityGate(() => now);
    expect(gate()).toBe(true);
    now += 59_999;
    expect(gate()).toBe(false);
    now += 1;
    expect(gate()).toBe(true);
  });

  it("reads unlock questions and their withdrawal", () => {
    expect(readUnlockPrompt({ requestId: "r", withdraw: true })).toEqual({ withdrawn: "r" });
    const q = readUnlockPrompt({ requestId: "r", profileId: "p", provider: "1password", profileName: "Work", reason: "needLogin", error: "badPassword" });
    expect(q).toMatchObject({ provider: "1password", reason: "needLogin", badPassword: true });
    expect(readUnlockPrompt("x")).toBeNull();
  });

  it("keeps one write offer per request for 120 seconds and shows a missing server as -", () => {
    const a = readWritePrompt({ requestId: "a", profileName: "P", itemName: "I", serverName: null }, 0)!;
    expect(a.serverName).toBe("-");
    const list = addWritePrompt(addWritePrompt([], a), a);
    expect(list).toHaveLength(1);
    expect(liveWritePrompts(list, WRITE_PROMPT_MS - 1)).toHaveLength(1);
    expect(liveWritePrompts(list, WRITE_PROMPT_MS)).toHaveLength(0);
  });

  it("builds the link of a picked item", () => {
    expect(refOf("p", { id: "i", name: "Db", username: "root", vaultId: null, vaultName: null })).toEqual({
      profileId: "p", itemId: "i", display: { itemName: "Db", vaultName: null, username: "root" },
    });
  });
});
