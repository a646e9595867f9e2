/*
 * An in-page stand-in for the MCP channels, for development builds: the MCP
 * views can be seen and tried without an agent ("?mcpMock=1", with
 * "&scenario=" one of "empty", "off", "pairing", "clients", "cards"). Nothing
 * leaves the page. The code of the pairing scenario is 123456.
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

const DEMO_CLIENT = { clientId: "c-7f3a91", clientIdShort: "c-7f3a", displayName: "Work laptop Claude", claimedName: "claude", connectionId: "m-1" };
const WEB = { alias: "s1", sessionId: "t-web", serverId: "web-1", name: "web-1", grade: "dev" };
const DB = { alias: "s2", sessionId: "t-db", serverId: "db-main", name: "db-main", grade: "prod" };

/** A card document as the back end builds it; the digests only need to change with the command. */
function demoCard(requestId: string, tool: string, server: Obj, command: string, patch: Obj = {}): Obj {
  const digest = [...command].reduce((h, c) => (h * 31 + c.charCodeAt(0)) >>> 0, 7).toString(16).padStart(64, "0");
  const kind = tool === "run_command" ? "write" : "read";
  return {
    requestId, client: DEMO_CLIENT, connectionId: "m-1", toolCallId: `m-1-${requestId.slice(-2)}`, tool, kind, server, command,
    args: tool === "read_file" ? { path: command.replace(/^cat /, "") } : { command }, commandSha256: digest, scriptSha256: digest,
    guard: { checkId: `g-${requestId}`, verdict: { action: "allow", hits: [] }, needsHuman: false }, risk: { level: "none", hits: [] },
    flags: {}, approveDelayMs: server.grade === "prod" ? 1500 : kind === "write" ? 600 : 0, timeoutSec: 30, outputLimitKb: 64,
    waitingPrevious: false, queuePosition: 1, expiresAt: Date.now() + 110_000, skipOffer: null,
    skipDeniedReason: "Requests from external agents always need your approval in this version.", sensitiveAllowable: false, ...patch,
  };
}

function startCards(scenario: string): Obj[] {
  if (scenario !== "cards") return [];
  return [
    demoCard("r-00000000aa01", "run_command", WEB, "df -h /var && du -sh /var/log/*"),
    demoCard("r-00000000aa02", "read_file", WEB, "cat /etc/nginx/nginx.conf", { waitingPrevious: true, queuePosition: 2 }),
    demoCard("r-00000000aa03", "run_command", DB, "systemctl restart postgresql", {
      queuePosition: 3, guard: { checkId: "g-demo-db", verdict: { action: "typeName", hits: [] }, needsHuman: false, typedTarget: "db-main" },
      flags: { readTotalOver: true, readTotalKb: 300 },
    }),
  ];
}

const itemOf = (doc: Obj, at: number, waitingPrevious: boolean): Obj => ({
  requestId: doc.requestId, source: "external", client: doc.client, tool: doc.tool, server: doc.server, createdAt: Date.now(),
  expiresAt: doc.expiresAt, waitingPrevious, queuePosition: at + 1,
});

const ok = { ok: true };
const fail = (code: string, message: string, more: Obj = {}) => ({ ok: false, error: { code, message, ...more } });

export function demoChannels(scenario: string): McpChannels {
  let enabled = scenario !== "off";
  let latched = false;
  let clients = startClients(scenario);
  let seq = 0;
  let cards = startCards(scenario);
  let closedEntries: Obj[] = [];
  let pairing: Obj | null = scenario === "pairing"
    ? {
        pairId: "p-demo00000001", claimedKind: "claude-code", claimedName: "claude", claimedVersion: "2.1.0", bridgeVersion: "1.0.6",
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
  const snapshot = () => ({
    seq, items: cards.map((c, n) => itemOf(c, n, cards.slice(0, n).some((o) => (o.server as Obj).sessionId === (c.server as Obj).sessionId))),
    top: cards[0] ?? null, pairing, recentClosed: closedEntries,
  });
  const closeCard = (requestId: string, reason: string) => {
    const card = cards.find((c) => c.requestId === requestId);
    if (!card) return fail("unknown", t("mcp.demo.requestUnknown"));
    cards = cards.filter((c) => c !== card);
    closedEntries = [{ ...itemOf(card, -1, false), closed: { reason, at: Date.now() } }, ...closedEntries].slice(0, 5);
    emit({ type: "closed", requestId, reason });
    emit({ type: "inbox", snapshot: snapshot() });
    return ok;
  };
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
    inbox: () => later(snapshot()),
    cardShown: () => undefined,
    approve: (body) => later(closeCard(String((body as Obj | undefined)?.requestId), "approved")),
    deny: (requestId, note) => later(closeCard(String(requestId), typeof note === "string" ? "deniedWithNote" : "denied")),
    edit: (arg) => {
      const { requestId, command } = (arg ?? {}) as Obj;
      const at = cards.findIndex((c) => c.requestId === requestId);
      if (at < 0) return later(fail("unknown", t("mcp.demo.requestUnknown")));
      const old = cards[at]!;
      const doc = demoCard(String(requestId), String(old.tool), old.server as Obj, String(command), {
        queuePosition: old.queuePosition, originalCommand: old.originalCommand ?? old.command, edited: true,
      });
      cards = cards.map((c, n) => (n === at ? doc : c));
      emit({ type: "proposal", proposal: doc });
      return later({ ok: true, proposal: doc });
    },
    continueConnection: () => {
      cards = cards.map((c) => ({ ...c, flags: { ...(c.flags as Obj), readTotalOver: false } }));
      emit({ type: "inbox", snapshot: snapshot() });
      return later(ok);
    },
    pauseServer: () => later(ok),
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
