import { beforeAll, describe, expect, it } from "vitest";
import { applyLanguage, withLanguage } from "../i18n";
import type { ForwardRule } from "../serverEditor/forwards";
import {
  errorText, freshRule, isLoopbackHost, newRuleId, nonLoopbackWarnKey, OPEN_POLICY, portAllowed, portCheckText, ruleForm, ruleTitle,
  switchKind, targetText, bindText, tunnelsPolicy, validateRule, type TunnelsPolicyInfo,
} from "./rules";

beforeAll(() => applyLanguage("en"));

const local = (extra: Partial<ForwardRule> = {}): ForwardRule => ({ id: "r", kind: "local", bindPort: 8080, targetHost: "db", targetPort: 5432, ...extra });
const fields = (rule: ForwardRule, policy: TunnelsPolicyInfo = OPEN_POLICY, others: ForwardRule[] = []) =>
  validateRule(rule, policy, others).map((m) => [m.field, m.message]);

describe("rule validation", () => {
  it.each<[string, ForwardRule, [string, string][]]>([
    ["a remote rule on port 0", { id: "r", kind: "remote", bindPort: 0, targetPort: 80 }, []],
    ["a local rule on port 0", local({ bindPort: 0 }), [["bindPort", "The port must be from 1 to 65535."]]],
    ["a remote rule above 65535", { id: "r", kind: "remote", bindPort: 70000, targetPort: 80 },
      [["bindPort", "The port must be from 0 to 65535. With 0, the server picks one."]]],
    ["a local rule without target", local({ targetHost: "  ", targetPort: undefined }),
      [["targetHost", "Enter the target address as seen from the server."], ["targetPort", "The port must be from 1 to 65535."]]],
    ["spaces in addresses", local({ bindHost: "a b", targetHost: "x y" }),
      [["bindHost", "An address can't contain spaces."], ["targetHost", "An address can't contain spaces."]]],
    ["a dynamic rule has no target", { id: "r", kind: "dynamic", bindPort: 1080 }, []],
    ["browser opening on a remote rule", { id: "r", kind: "remote", bindPort: 9000, targetPort: 80, open: { scheme: "http" } },
      [["open", "Open in browser works only with local forward tunnels."]]],
    ["a path without a slash", local({ open: { scheme: "https", path: "admin" } }), [["open", "The path must start with /."]]],
  ])("%s", (_, rule, expected) => {
    expect(fields(rule)).toEqual(expected);
  });

  it("applies the policy: a refused kind, loopback-only binds and port lists", () => {
    const policy: TunnelsPolicyInfo = {
      ...OPEN_POLICY, allowDynamic: false, allowNonLoopbackBind: false, allowedBindPorts: ["8000-8100"], allowedTargetPorts: ["22", " 5432 "],
    };
    expect(fields({ id: "r", kind: "dynamic", bindPort: 1080 }, policy)).toEqual([
      ["kind", "Admin policy does not allow dynamic (SOCKS) tunnels."],
      ["bindPort", "Admin policy does not allow this port. Allowed: 8000-8100"],
    ]);
    expect(fields(local({ bindHost: "0.0.0.0", targetPort: 80 }), policy)).toEqual([
      ["bindHost", "Admin policy allows only 127.0.0.1 (this PC)."],
      ["targetPort", "Admin policy does not allow this target port. Allowed: 22,  5432 "],
    ]);
    // The server side of a remote rule is the server's business.
    expect(fields({ id: "r", kind: "remote", bindHost: "0.0.0.0", bindPort: 1, targetPort: 22 }, policy)).toEqual([]);
  });

  it("reads an allowed-ports list without a number as allowing every port", () => {
    expect(portAllowed(9, ["ssh", "web-ish"])).toBe(true);
    expect(portAllowed(8050, ["22", "8000 - 8100"])).toBe(true);
    expect(portAllowed(8101, ["22", "8000-8100", "junk"])).toBe(false);
    expect(portAllowed(1, [])).toBe(true);
  });

  it("finds a conflict on the same effective bind address among other rules only", () => {
    const others = [local({ id: "a", bindHost: "127.0.0.1" }), local({ id: "b", bindHost: "0.0.0.0", bindPort: 9090 }), { id: "c", kind: "remote" as const, bindPort: 9090, targetPort: 1 }];
    expect(fields(local({ id: "x" }), OPEN_POLICY, others)).toEqual([["bindPort", "Another tunnel uses the same address and port."]]);
    expect(fields(local({ id: "a" }), OPEN_POLICY, others)).toEqual([]);
    expect(fields(local({ id: "x", bindPort: 9090 }), OPEN_POLICY, others)).toEqual([]);
  });
});

describe("rule texts and forms", () => {
  it.each(["localhost", " LOCALHOST ", "::1", "[::1]", "127.0.0.1", "127.8.9.10"])("%s is loopback", (h) => expect(isLoopbackHost(h)).toBe(true));
  it.each(["0.0.0.0", "127.0.1", "::", "10.0.0.5", "localhost.example"])("%s is not loopback", (h) => expect(isLoopbackHost(h)).toBe(false));

  it("switching the kind resets addresses and keeps id, name and auto-start", () => {
    const rule = { ...freshRule("local", "id1"), name: "db", autoStart: true, open: { scheme: "http" } };
    expect(switchKind(rule, "remote")).toEqual({
      id: "id1", kind: "remote", bindHost: "localhost", bindPort: 9000, targetHost: "127.0.0.1", targetPort: 8080, name: "db", autoStart: true,
    });
    expect(switchKind(rule, "dynamic")).toEqual({ id: "id1", kind: "dynamic", bindHost: "127.0.0.1", bindPort: 1080, name: "db", autoStart: true });
  });

  it("sends defaults, unused members and empty texts left out", () => {
    expect(ruleForm({ ...freshRule("local", "a"), name: "  ", targetHost: " db ", open: { scheme: "https", path: " /x " } })).toEqual({
      id: "a", kind: "local", bindPort: 5432, targetHost: "db", targetPort: 5432, open: { scheme: "https", path: "/x" },
    });
    const form = ruleForm({ id: "b", kind: "remote", bindHost: "0.0.0.0", bindPort: 0, targetPort: 3000, autoStart: true, name: " dev " });
    expect(form).toEqual({ id: "b", kind: "remote", bindPort: 0, name: "dev", bindHost: "0.0.0.0", targetHost: "127.0.0.1", targetPort: 3000, autoStart: true });
    expect(Object.keys(form)).toEqual(["id", "kind", "bindPort", "name", "bindHost", "targetHost", "targetPort", "autoStart"]);
    expect(ruleForm({ id: "c", kind: "dynamic", bindPort: 1080, targetHost: "x", targetPort: 1, open: { scheme: "http" } })).toEqual({ id: "c", kind: "dynamic", bindPort: 1080 });
  });

  it("titles and addresses", () => {
    expect(ruleTitle(local({ name: " Web " }))).toBe("Web");
    expect(ruleTitle({ id: "r", kind: "dynamic", bindPort: 1080 })).toBe("SOCKS5 1080");
    expect(ruleTitle({ id: "r", kind: "remote", bindPort: 9000, targetPort: 8080 })).toBe("9000 → 127.0.0.1:8080");
    expect(bindText(local({ bindHost: "::1" }))).toBe("[::1]:8080");
    expect(targetText({ id: "r", kind: "dynamic", bindPort: 1 })).toBe("SOCKS5");
  });

  it("port check answers and failure texts", () => {
    expect(portCheckText({ free: true }, 8080)).toEqual({ ok: true, text: "Port 8080 is available." });
    expect(portCheckText({ free: false, reason: "inUse", suggestPort: 8081 }, 8080).text).toBe("Port 8080 is in use by another program. Free port: 8081");
    expect(portCheckText({ free: false, reason: "permission" }, 80).text).toBe("Ports below 1024 need administrator privileges.");
    expect(portCheckText({ free: false, reason: "invalid" }, 0).text).toBe("This address and port can't be opened. Check the address and port.");
    expect(withLanguage("ko", () => portCheckText({ free: true }, 8080).text)).toBe("포트 8080을 쓸 수 있습니다.");
    expect(errorText("portInUse", "")).toBe("Another program is using this port");
    expect(errorText("connect", "Connection refused.")).toBe("Connection refused.");
    expect(errorText("weird", undefined)).toBe("weird");
    expect(errorText("toString", "")).toBe("toString");
  });

  it("reads the window's tunnels policy with allowing defaults", () => {
    expect(tunnelsPolicy(null)).toEqual(OPEN_POLICY);
    expect(tunnelsPolicy({ tunnels: { allowRemote: false, allowedBindPorts: ["80", 3], maxTunnels: 4 } })).toEqual({
      ...OPEN_POLICY, allowRemote: false, allowedBindPorts: ["80"], maxTunnels: 4,
    });
  });

  it("new ids and the warning's platform wording", () => {
    expect(newRuleId()).not.toBe(newRuleId());
    expect(nonLoopbackWarnKey("win32")).toBe("tunnel.tunnelModel.nonLoopbackWarn");
    expect(nonLoopbackWarnKey("linux")).toBe("tunnel.tunnelModel.nonLoopbackWarnPlain");
  });
});
