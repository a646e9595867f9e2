import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { installFakeBackend } from "../test/fakeBackend";
import { VaultController, withVaultUnlock } from "./controller";
import { startIdleLock, type IdleClock } from "./idleLock";
import {
  confirmationGroupIndex, confirmsRecovery, effectiveIdleMinutes, idleCap, idleChoices, isLockedError, masterPasswordProblem,
  needsRequiredRecovery, normalizeRecoveryCode, recoveryCodeState, recoveryFileText, recoveryGroups, resetRows, resetSummary,
  revealAvailability, rowRevealAvailability, showsRecoveryReminder, vaultPhase, type AccountSummary, type VaultStatus,
} from "./model";

beforeEach(() => applyLanguage("en"));

const CODE = "ABCDE12345FGHJK67890MNPQ" + "RSTV"; // 28 valid characters

describe("idle minutes", () => {
  it.each<[unknown, number, number]>([
    [undefined, 0, 15],
    [30, 0, 30],
    [7.9, 0, 7],
    [-3, 0, 0],
    [0, 0, 0],
    [30, 10, 10],
    [0, 10, 10],
    [5, 10, 5],
  ])("setting %s with cap %s gives %s", (setting, cap, minutes) => {
    expect(effectiveIdleMinutes(setting, cap)).toBe(minutes);
  });

  it("offers the choices under the cap, or the cap alone", () => {
    expect(idleChoices(0)).toEqual([0, 5, 15, 30, 60]);
    expect(idleChoices(10)).toEqual([5]);
    expect(idleChoices(3)).toEqual([3]);
    expect(idleCap({ vault: { maxIdleMinutes: 10 } })).toBe(10);
    expect(idleCap({ vault: {} })).toBe(0);
  });
});

describe("recovery codes", () => {
  it.each<[string, string]>([
    [`vhrk ${CODE.toLowerCase().replace(/0/g, "o")}`, CODE],
    [`VHRK-${CODE.slice(0, 5)}-${CODE.slice(5)}`, CODE],
    [`  VHRK\u2013${CODE}`, CODE],
    [`VHRK${CODE}`, CODE],
    [`${CODE.slice(0, 10)}_${CODE.slice(10)}`, CODE],
    ["il", "11"],
  ])("normalises %j", (input, out) => {
    expect(normalizeRecoveryCode(input)).toBe(out);
  });

  it.each<[string, string, string | null]>([
    ["", "empty", null],
    [`vhrk ${CODE.toLowerCase().replace(/0/g, "o")}`, "complete", null],
    [`VHRK-${CODE}Z`, "invalid", "The recovery key is too long. It must be 28 characters."],
    ["ABU!D", "invalid", "The recovery key contains characters that are not allowed: U !"],
    [CODE.slice(0, 27), "incomplete", "27 / 28 characters"],
  ])("state of %j is %s", (input, kind, message) => {
    const state = recoveryCodeState(input);
    expect(state.kind).toBe(kind);
    expect("message" in state ? state.message : null).toBe(message);
  });

  it("lists at most four distinct bad characters", () => {
    expect(recoveryCodeState("UU!!@@##$$").kind).toBe("invalid");
    expect((recoveryCodeState("UU!@#$%") as { message: string }).message).toMatch(/: U ! @ #$/);
  });

  it("groups codes and picks the last five-character group to confirm", () => {
    expect(recoveryGroups("VHRK-ABCDE-FGHJK-123")).toEqual(["VHRK", "ABCDE", "FGHJK", "123"]);
    const joined = recoveryGroups(`VHRK${CODE}`);
    expect(joined).toEqual(["VHRK", "ABCDE", "12345", "FGHJK", "67890", "MNPQR", "STV"]);
    expect(confirmationGroupIndex(joined)).toBe(5);
    expect(confirmationGroupIndex(["VHRK", "AB"])).toBe(1);
  });

  it.each<[string, boolean]>([
    ["MNPQR", true],
    ["mnpqr", true],
    [" mn-pqr ", true],
    ["STV", false],
    ["", false],
  ])("confirmation entry %j -> %s", (entry, ok) => {
    expect(confirmsRecovery(`VHRK-${CODE.slice(0, 5)}-${CODE.slice(5, 10)}-${CODE.slice(10, 15)}-${CODE.slice(15, 20)}-MNPQR-STV`, entry)).toBe(ok);
  });

  it("accepts O for zero in the confirmation", () => {
    expect(confirmsRecovery("VHRK-AB0CD-12345-XY", "abocd")).toBe(false);
    expect(confirmsRecovery("VHRK-12345-AB0CD-XY", "abocd")).toBe(true);
  });

  it("writes the recovery file text", () => {
    const lines = recoveryFileText("VHRK-AAAAA", new Date(2026, 0, 2, 3, 4)).split("\n");
    expect(lines[0]).toBe("Varnhelm vault recovery key");
    expect(lines.slice(1, 4)).toEqual(["", "VHRK-AAAAA", ""]);
    expect(lines[4]).toMatch(/^Created: /);
    expect(lines).toHaveLength(10);
    expect(lines.at(-1)).toBe("");
  });
});

describe("master password check", () => {
  it.each<[string, string, string | null]>([
    ["short", "short", "The master password must be at least 8 characters."],
    ["longenough", "longenoug", "The new passwords don't match."],
    ["longenough", "longenough", null],
    ["🔑🔑🔑🔑", "🔑🔑🔑🔑", null], // eight UTF-16 code units
  ])("%j / %j", (next, confirm, problem) => {
    expect(masterPasswordProblem(next, confirm)).toBe(problem);
  });
});

const account = (patch: Partial<AccountSummary> = {}): AccountSummary => ({
  id: "a1", serverId: null, username: "root", kind: "password", hasPrivateKey: false, hasSecret: true, ...patch,
});
const OPEN: VaultStatus = { masterPasswordEnabled: true, unlocked: true };

describe("reveal availability", () => {
  it.each<[string, VaultStatus, Record<string, unknown>, AccountSummary[], boolean, boolean, string | undefined]>([
    ["policy forbids", OPEN, { vault: { allowReveal: false } }, [account()], false, false, undefined],
    ["no master", { masterPasswordEnabled: false }, {}, [account()], true, false, "Showing passwords requires a master password"],
    ["needs setup", { ...OPEN, needsMasterSetup: true }, {}, [account()], true, false, "Showing passwords requires a master password"],
    ["two selected", OPEN, {}, [account(), account({ id: "a2" })], true, false, "Select one account"],
    ["no secret", OPEN, {}, [account({ hasSecret: false })], true, false, "No stored secret"],
    ["key only", OPEN, {}, [account({ kind: "key", hasSecret: false, hasPrivateKey: true })], true, true, undefined],
    ["fine", OPEN, {}, [account()], true, true, undefined],
  ])("%s", (_name, status, policy, selected, visible, enabled, hint) => {
    expect(revealAvailability(status, policy, selected)).toEqual({ visible, enabled, ...(hint ? { hint } : {}) });
  });

  it("hides the row controls of linked accounts and accounts without a secret", () => {
    expect(rowRevealAvailability(OPEN, {}, account({ source: "external" })).visible).toBe(false);
    expect(rowRevealAvailability(OPEN, {}, account({ hasSecret: false, hasPrivateKey: true })).visible).toBe(false);
    expect(rowRevealAvailability(OPEN, {}, account()).enabled).toBe(true);
  });
});

describe("recovery policy and phases", () => {
  it("shows the reminder only for an open optional vault without a key", () => {
    expect(showsRecoveryReminder(OPEN, false)).toBe(true);
    expect(showsRecoveryReminder(OPEN, true)).toBe(false);
    expect(showsRecoveryReminder({ ...OPEN, recovery: { id: "AB" } }, false)).toBe(false);
    expect(showsRecoveryReminder({ ...OPEN, recoveryPolicy: "required" }, false)).toBe(false);
    expect(needsRequiredRecovery({ ...OPEN, recoveryPolicy: "required" })).toBe(true);
    expect(needsRequiredRecovery({ masterPasswordEnabled: true, unlocked: false, recoveryPolicy: "required" })).toBe(false);
  });

  it.each<[VaultStatus | null, string]>([
    [null, "unknown"],
    [{ needsMasterSetup: true, unlocked: true }, "needsSetup"],
    [{ unlocked: true }, "noMaster"],
    [{ masterPasswordEnabled: true }, "locked"],
    [OPEN, "unlocked"],
  ])("phase of %j is %s", (status, phase) => {
    expect(vaultPhase(status)).toBe(phase);
  });

  it("recognises the locked error", () => {
    expect(isLockedError({ code: "failed", detail: "vault_locked" })).toBe(true);
    expect(isLockedError({ code: "failed" })).toBe(false);
  });
});

describe("reset preview texts", () => {
  it("lists the parts above zero", () => {
    expect(resetSummary({ passwords: 2, keys: 1, external: 0, aiKeys: 1 })).toBe("2 passwords, 1 key, 1 AI key will be erased.");
    expect(resetSummary({ accounts: 3 })).toBe("No passwords will be erased. Only the master password is removed.");
    expect(resetRows({ accounts: 3, passwords: 2, external: 1 })).toEqual([
      { label: "Vault account list", count: 3 },
      { label: "Saved passwords", count: 2 },
      { label: "External password manager links", count: 1 },
    ]);
  });

  it("chooses the Korean particle after the parts", () => {
    applyLanguage("ko");
    expect(resetSummary({ keys: 2 })).toBe("키 2개가 지워집니다.");
    expect(resetSummary({ passwords: 1, keys: 3 })).toBe("비밀번호 1개, 키 3개가 지워집니다.");
    expect(resetRows({ aiKeys: 2 })).toEqual([{ label: "AI 공급자 키", count: 2 }]);
  });
});

function fakeClock(): IdleClock & { advance: (ms: number) => void } {
  let now = 0;
  const runs = new Set<{ ms: number; next: number; run: () => void }>();
  return {
    now: () => now,
    every: (ms, run) => {
      const entry = { ms, next: now + ms, run };
      runs.add(entry);
      return () => runs.delete(entry);
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...runs].filter((r) => r.next <= end).sort((a, b) => a.next - b.next)[0];
        if (!due) break;
        now = due.next;
        due.next += due.ms;
        due.run();
      }
      now = end;
    },
  };
}

describe("idle lock", () => {
  it("locks after the minutes without input, and input restarts the wait", () => {
    const clock = fakeClock();
    const target = new EventTarget();
    const lock = vi.fn(() => Promise.resolve());
    const stop = startIdleLock(target, 15, lock, clock);
    clock.advance(14 * 60_000);
    target.dispatchEvent(new Event("mousemove"));
    clock.advance(14 * 60_000);
    expect(lock).not.toHaveBeenCalled();
    clock.advance(60_000);
    expect(lock).toHaveBeenCalledTimes(1);
    clock.advance(14 * 60_000);
    expect(lock).toHaveBeenCalledTimes(1);
    stop();
    clock.advance(60 * 60_000);
    target.dispatchEvent(new Event("keydown"));
    expect(lock).toHaveBeenCalledTimes(1);
  });

  it("ignores a failing lock", async () => {
    const clock = fakeClock();
    const lock = vi.fn(() => Promise.reject(new Error("x")));
    const stop = startIdleLock(new EventTarget(), 5, lock, clock);
    clock.advance(5 * 60_000);
    await Promise.resolve();
    expect(lock).toHaveBeenCalledTimes(1);
    stop();
  });
});

describe("unlock requests", () => {
  function controller(status: VaultStatus) {
    const backend = installFakeBackend();
    let kept: unknown = status;
    backend.on("vault:status", () => kept);
    const c = new VaultController(createFacade(), { get: () => kept, set: (s) => (kept = s) });
    return { backend, c, kept: () => kept };
  }

  it("unlocks a vault without master password without a prompt", async () => {
    const { backend, c, kept } = controller({ masterPasswordEnabled: false, unlocked: false });
    backend.answer("vault:unlock", { masterPasswordEnabled: false, unlocked: true });
    expect(await c.requestUnlock()).toBe(true);
    expect(backend.callsOf("vault:unlock")).toEqual([[]]);
    expect(c.prompt()).toBeNull();
    expect(kept()).toEqual({ masterPasswordEnabled: false, unlocked: true });
  });

  it("answers two callers with one prompt", async () => {
    const { c } = controller({ masterPasswordEnabled: true, unlocked: false });
    const first = c.requestUnlock();
    const second = c.requestUnlock();
    await vi.waitFor(() => expect(c.prompt()).toBe("unlock"));
    let changes = 0;
    c.subscribe(() => changes++);
    c.answer(true);
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(changes).toBe(1);
    expect(c.prompt()).toBeNull();
  });

  it("asks for a master password when the vault needs one", async () => {
    const { c } = controller({ masterPasswordEnabled: false, unlocked: true, needsMasterSetup: true });
    const asked = c.requestUnlock();
    await vi.waitFor(() => expect(c.prompt()).toBe("master"));
    c.answer(false);
    expect(await asked).toBe(false);
  });

  it("returns at once for an open vault", async () => {
    const { c } = controller(OPEN);
    expect(await c.requestUnlock()).toBe(true);
  });
});

describe("locked-error retry", () => {
  const locked = { code: "failed", detail: "vault_locked", message: "Locked." };

  it.each<[string, unknown, boolean, number, string]>([
    ["repeats once after an unlock", locked, true, 2, "ok"],
    ["keeps the failure without an unlock", locked, false, 1, "Locked."],
    ["does not ask for other failures", { code: "failed", message: "Other." }, true, 1, "Other."],
  ])("%s", async (_name, failure, unlocked, calls, outcome) => {
    let n = 0;
    const run = () => (++n === 1 ? Promise.reject(failure) : Promise.resolve("ok"));
    const ask = vi.fn(async () => unlocked);
    const result = await withVaultUnlock(run, ask).catch((e: { message: string }) => e.message);
    expect(result).toBe(outcome);
    expect(n).toBe(calls);
    expect(ask).toHaveBeenCalledTimes(isLockedError(failure) ? 1 : 0);
  });
});

describe("save-prompt follow-up", () => {
  it("waits for the new master password, offers a recovery key and asks the lists to reload", async () => {
    const backend = installFakeBackend();
    const statuses: VaultStatus[] = [
      { masterPasswordEnabled: false, unlocked: true },
      { masterPasswordEnabled: true, unlocked: true, needsMasterSetup: true },
      { masterPasswordEnabled: true, unlocked: true },
    ];
    let kept: unknown = { masterPasswordEnabled: false, unlocked: true };
    backend.on("vault:status", () => statuses.shift() ?? { masterPasswordEnabled: true, unlocked: true, recovery: { id: "A" } });
    const c = new VaultController(createFacade(), { get: () => kept, set: (s) => (kept = s) });
    const sleeps: number[] = [];
    await c.followSaveAnswer("save", "new master", async (ms) => void sleeps.push(ms));
    expect(sleeps).toEqual([250, 250]);
    expect(c.recoveryOffer()).toEqual({ master: "new master", skippable: true });
    expect(c.reloadSeq()).toBe(1);
    await c.recoveryOfferDone();
    expect(c.recoveryOffer()).toBeNull();
    expect(kept).toEqual({ masterPasswordEnabled: true, unlocked: true, recovery: { id: "A" } });
  });

  it("gives up after 40 tries, offers nothing under the policy off, and ignores other answers", async () => {
    const backend = installFakeBackend();
    let kept: unknown = { masterPasswordEnabled: false, unlocked: true };
    backend.on("vault:status", () => kept);
    const c = new VaultController(createFacade(), { get: () => kept, set: (s) => (kept = s) });
    let sleeps = 0;
    await c.followSaveAnswer("save", "new master", async () => void sleeps++);
    expect(sleeps).toBe(40);
    expect(c.recoveryOffer()).toBeNull();
    kept = { masterPasswordEnabled: true, unlocked: true, recoveryPolicy: "off" };
    await c.followSaveAnswer("save", "new master", async () => void sleeps++);
    expect(c.recoveryOffer()).toBeNull();
    await c.followSaveAnswer("never", null);
    expect(c.reloadSeq()).toBe(2);
    expect(backend.callsOf("vault:status")).toHaveLength(42);
  });
});
