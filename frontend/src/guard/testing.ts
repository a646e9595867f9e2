/* A fake back end behind `window.varnhelm` for the guard's component tests. */
import { createFacade } from "../ipc/facade";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { resetGuardApi, type GuardStatus } from "./api";
import type { Action, GuardDecision, GuardHit } from "./model";

export function guardBackend(): FakeBackend {
  const backend = installFakeBackend();
  delete window.varnhelm;
  window.varnhelm = createFacade();
  resetGuardApi();
  return backend;
}

export function hit(ruleId: string, action: Action, extra: Partial<GuardHit> = {}): GuardHit {
  return { ruleId, name: ruleId, severity: "danger", source: "builtin", action, ...extra };
}

export function decisionOf(action: Action, extra: Partial<GuardDecision> = {}, hits: readonly GuardHit[] = [hit("fs.rm-root", action)]): GuardDecision {
  return {
    checkId: "chk-1",
    verdict: { action, grade: "prod", hits, unparseable: false, ...(action === "block" ? { reason: "rule" } : {}) },
    needsHuman: action === "confirm" || action === "typeName",
    ...(action === "typeName" ? { typedTarget: "web-prod-1" } : {}),
    serverName: "web-prod-1",
    commandMasked: "rm -rf /srv",
    allowProceed: action !== "block",
    allowSnooze: true,
    allowException: true,
    expiresAt: 0,
    ...extra,
  };
}

export function statusOf(extra: Partial<GuardStatus> = {}): GuardStatus {
  return {
    enabled: true, enabledLocked: false, blockProd: false, blockProdLocked: false, onUncertain: "allow", onUncertainLocked: false,
    pasteCheck: true, counts: { builtin: 66, builtinDisabled: 1, user: 0, admin: 0, exceptions: 0 }, table: {},
    policy: { allowUserRules: true, allowDisableBuiltin: true, allowExceptions: true, minAction: {} },
    ruleSet: { userHash: "u", policyHash: "p" },
    ...extra,
  };
}
