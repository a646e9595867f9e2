/*
 * An in-page stand-in for the MCP channels, for development builds: the MCP
 * views can be seen and tried without an agent ("?mcpMock=1", with
 * "&scenario=" one of "empty", "off", "pairing", "clients"). Nothing leaves
 * the page. The code of the pairing scenario is 123456.
 */
import { translate as t } from "../i18n";
import type { McpChannels } from "./store";

type Obj = Record<string, unknown>;

const DAY = 86_400_000;
const DEMO_CODE = "123456";
const SCOPE = { servers: "picked", serverIds: [], showNameFor: [], maxGrade: "stage", tools: { read: true, run: false, screen: false }, allowSkip: false };
const POLICY = {
  enabled: true, allowedClients: ["claude-code", "codex", "gemini", "other"], allowWrite: true, allowTerminalContext: true,
  allowSessionApproval: true, allowCliTab: true, blockedEnvironments: [], maxClients: 8, notify: true,
};
const HINTS = [
  { kind: "claude-code", form: "command", text: "claude mcp add varnhelm -- ~/.local/share/Varnhelm/bin/varnhelm-mcp --client claude-code" },
  { kind: "codex", form: "toml", file: "~/.codex/config.toml", text: "[mcp_servers.varnhelm]\ncommand = \"~/.local/share/Varnhelm/bin/varnhelm-mcp\"\nargs = [\"--client\", \"codex\"]" },
  { kind: "gemini", form: "json", file: "~/.gemini/settings.json", text: "{\"mcpServers\": {\"varnhelm\": {\"command\": \"~/.local/share/Varnhelm/bin/varnhelm-mcp\", \"args\": [\"--client\", \"gemini\"]}}}" },
];

function client(id: string, name: string, kind: string, patch: Obj = {}): Obj {
  const now = Date.now();
  return {
    clientId: id, displayName: name, claimedKind: kind, claimedName: kind, label: kind, createdAt: now - 20 * DAY, lastUsedAt: now - 3_600_000,
    expiresAt: now + 60 * DAY, scope: SCOPE, connections: 0, requests: 0,
    flags: { renamed: false, stale: false, expiresSoon: false, expired: false, newLocation: false, clockRolledBack: false }, ...patch,
  };
}

function startClients(scenario: string): Obj[] {
  if (scenario !== "clients") return [];
  const now = Date.now();
  return [
    client("c-7f3a91", "Work laptop Claude", "claude-code", { connections: 1, requests: 4 }),
    client("c-22b8e0", "Codex on the build box", "codex", { expiresAt: now + 3 * DAY, flags: { expiresSoon: true } }),
    client("c-9d41c7", "Old Gemini", "gemini", { expiresAt: now - DAY, lastUsedAt: null, flags: { expired: true } }),
    client("c-5e6f10", "Agent CLI tab", "claude-code", { temporary: { tabId: "t-demo" }, connections: 1 }),
  ];
}

const ok = { ok: true };
const fail = (code: string, message: string, more: Obj = {}) => ({ ok: false, error: { code, message, ...more } });

export function demoChannels(scenario: string): McpChannels {
  let enabled = scenario !== "off";
  let latched = false;
  let clients = startClients(scenario);
  let seq = 0;
  let pairing: Obj | null = scenario === "pairing"
    ? {
        pairId: "p-demo00000001", claimedKind: "claude-code", claimedName: "claude", claimedVersion: "2.1.0", bridgeVersion: "0.1.0",
        os: { pid: 4242, exe: "/home/me/.local/share/Varnhelm/bin/varnhelm-mcp", parentExe: "/usr/bin/node" }, label: "claude-code",
        replacesExisting: false, expiresAt: Date.now() + 120_000, wrongCount: 0, codeAccepted: false,
      }
    : null;
  const stateListeners = new Set<(status: unknown) => void>();
  const eventListeners = new Set<(event: unknown) => void>();
  const status = () => ({
    enabled, listening: enabled && !latched, endpoint: enabled && !latched ? "/run/user/1000/varnhelm-mcp-demo" : null,
    bridge: { path: "/home/me/.local/share/Varnhelm/bin/varnhelm-mcp", copied: enabled, versionMatch: enabled },
    clients: clients.length, connections: clients.reduce((n, c) => n + (c.connections as number), 0), pending: pairing ? 1 : 0,
    stopAllLatched: latched, noticeNeeded: false, policy: POLICY,
    ...(!enabled ? { reason: "disabled" } : latched ? { reason: "stopAll" } : {}),
  });
  const emit = (payload: Obj) => {
    const event = { ...payload, seq: ++seq };
    for (const l of [...eventListeners]) l(event);
  };
  const changed = () => {
    for (const l of [...stateListeners]) l(status());
    emit({ type: "clients", clients });
  };
  const closePairing = (reason: string) => {
    const id = pairing?.pairId;
    pairing = null;
    emit({ type: "pairClosed", pairId: id, reason });
    changed();
  };
  const later = async <T>(value: T) => value;
  return {
    status: () => later(status()),
    setEnabled: (on) => {
      enabled = on === true;
      changed();
      return later(ok);
    },
    recopyBridge: () => later(ok),
    ackNotice: () => later(null),
    registerHints: () => later(HINTS),
    clients: () => later(clients),
    inbox: () => later({ seq, items: [], top: null, pairing, recentClosed: [] }),
    pairSubmitCode: (pairId, typed) => {
      if (!pairing || pairing.pairId !== pairId) return later(fail("unknown", t("mcp.demo.requestUnknown"), { closed: true }));
      if (String(typed).replace(/[^0-9]/g, "") === DEMO_CODE) {
        pairing = { ...pairing, codeAccepted: true };
        emit({ type: "pair", request: pairing });
        return later(ok);
      }
      const wrong = (pairing.wrongCount as number) + 1;
      if (wrong >= 3) {
        closePairing("tooManyWrong");
        return later(fail("tooManyWrong", t("mcp.demo.codeWrongClosed"), { wrongCount: 3, closed: true }));
      }
      pairing = { ...pairing, wrongCount: wrong };
      emit({ type: "pair", request: pairing });
      return later(fail("wrongCode", t("mcp.demo.codeWrong"), { wrongCount: wrong }));
    },
    pairAllow: (arg) => {
      const { pairId, displayName, scope } = (arg ?? {}) as Obj;
      if (!pairing || pairing.pairId !== pairId) return later(fail("unknown", t("mcp.demo.requestUnknownOrOld")));
      if (pairing.codeAccepted !== true) return later(fail("codeNotAccepted", t("mcp.demo.codeFirst")));
      const name = String(displayName);
      if (clients.some((c) => String(c.displayName).toLowerCase() === name.toLowerCase())) return later(fail("nameTaken", t("mcp.demo.nameTaken")));
      const added = client(`c-${Math.random().toString(16).slice(2, 8)}`, name, String(pairing.claimedKind), { scope, lastUsedAt: null, connections: 1 });
      clients = [...clients, added];
      closePairing("allowed");
      return later({ ok: true, client: added });
    },
    pairDeny: () => {
      if (pairing) closePairing("denied");
      return later(null);
    },
    setScope: (id, scope) => {
      clients = clients.map((c) => (c.clientId === id ? { ...c, scope } : c));
      changed();
      return later(ok);
    },
    rename: (id, name) => {
      clients = clients.map((c) => (c.clientId === id ? { ...c, displayName: name } : c));
      changed();
      return later(ok);
    },
    rotate: (id) => {
      clients = clients.map((c) => (c.clientId === id ? { ...c, rotation: { state: "waiting", deadline: Date.now() + DAY } } : c));
      changed();
      return later(ok);
    },
    revoke: (id) => {
      clients = clients.filter((c) => c.clientId !== id);
      changed();
      return later(null);
    },
    revokeAll: () => {
      clients = [];
      changed();
      return later(null);
    },
    stopClient: (id) => {
      clients = clients.map((c) => (c.clientId === id ? { ...c, connections: 0, flags: { ...(c.flags as Obj), coolingDownSec: 60 } } : c));
      changed();
      return later(null);
    },
    stopAll: () => {
      latched = true;
      clients = clients.map((c) => ({ ...c, connections: 0 }));
      if (pairing) closePairing("policy");
      else changed();
      return later(null);
    },
    rearm: () => {
      latched = false;
      changed();
      return later(null);
    },
    onState: (handler) => {
      stateListeners.add(handler);
      return () => stateListeners.delete(handler);
    },
    onEvent: (handler) => {
      eventListeners.add(handler);
      return () => eventListeners.delete(handler);
    },
  };
}
