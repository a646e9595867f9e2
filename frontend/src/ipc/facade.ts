import { onEvent, onWindowEvent, request, requestResult, send, type RequestResult } from "./request";

/*
 * The facade `window.varnhelm`: one namespace per area, one member per channel.
 * A member is written "name" (a request), "name!" (a send), "name?" (a result
 * request that never rejects), "name@" (an event sent to every window) or
 * "name@w" (an event sent to this window), optionally followed by
 * " -> group:method" when its channel is not the namespace's group and the
 * member's name (for events: the name without its "on").
 */

type Bare<S extends string> = S extends `${infer H} -> ${string}` ? H : S;
type NameOf<S extends string> =
  Bare<S> extends `${infer N}@w` ? N
  : Bare<S> extends `${infer N}@` ? N
  : Bare<S> extends `${infer N}!` ? N
  : Bare<S> extends `${infer N}?` ? N
  : Bare<S>;
type KindOf<S extends string> =
  Bare<S> extends `${string}@w` | `${string}@` ? "event"
  : Bare<S> extends `${string}!` ? "send"
  : Bare<S> extends `${string}?` ? "result"
  : "request";

export type EventMember = (handler: (...args: never[]) => void) => () => void;
export type SendMember = (...args: unknown[]) => void;
export type ResultMember = (...args: unknown[]) => Promise<RequestResult>;
export type RequestMember = <T = unknown>(...args: unknown[]) => Promise<T>;

type MemberOf<K> = K extends "event" ? EventMember
  : K extends "send" ? SendMember
  : K extends "result" ? ResultMember
  : RequestMember;

type Namespace<M extends readonly string[]> = { readonly [S in M[number] as NameOf<S>]: MemberOf<KindOf<S>> };

interface NamespaceSpec<M extends readonly string[]> {
  readonly group: string;
  readonly members: M;
}

function ns<const M extends readonly string[]>(group: string, members: M): NamespaceSpec<M> {
  return { group, members };
}

export const FACADE_GROUPS = {
  servers: ns("servers", [
    "load", "saveServer", "deleteServer", "saveGroup", "deleteGroup", "move", "moveMany", "onChanged@",
  ]),
  vault: ns("vault", [
    "status", "unlock", "lock", "setMasterPassword -> vault:setMaster", "reveal", "reset", "resetPreview",
    "recoveryCreate", "recoveryRemove", "recover", "rotateKey", "recoveryCopy",
    "onStatus@w -> vault:statusChanged", "list", "save", "forServer", "remove", "clearSecret",
    "onSavePrompt@w", "answerSavePrompt! -> vault:savePromptAnswer", "linkExternal", "unlinkExternal",
  ]),
  extpm: ns("extpm", [
    "list", "saveProfile", "removeProfile", "chooseCli", "detectCli", "status", "login?", "unlock?", "lock",
    "search", "setOptions", "activity", "onChanged@", "onWritePrompt@w", "answerWrite! -> extpm:writeAnswer",
    "onWriteResult@w", "accounts",
  ]),
  ssh: ns("ssh", [
    "test", "testCancel!", "connect", "foreground", "cwd", "cwdDetail -> ssh:cwd", "duplicate",
    "osc52Written! -> ssh:osc52", "write!", "resize!", "close!", "onData@w", "onState@w",
    "onProgress@w -> connect:progress", "onFacts@w", "onHostKeyPrompt@w",
    "answerHostKey! -> ssh:hostKeyAnswer", "onPasswordPrompt@w", "answerPassword! -> ssh:passwordAnswer",
    "onPassphrasePrompt@w", "answerPassphrase! -> ssh:passphraseAnswer", "onExtpmPrompt@w",
    "answerExtpm! -> ssh:extpmAnswer", "ack!", "attach", "listLive", "onDetached@w",
  ]),
  tunnels: ns("tunnels", [
    "list", "open", "close", "retry", "checkPort", "onState@", "onStats@",
  ]),
  ai: ns("ai", [
    "status", "onState@", "profiles", "saveProfile", "removeProfile", "setDefault", "setKey", "keepKey", "clearKey",
    "test", "models", "systemProxy", "chooseCaFile", "inspectCaFile", "preview", "unhide", "send", "cancel!",
    "onStream@w", "endConversation!", "inserted!", "copied!", "attach", "transcript",
  ]),
  aiAgent: ns("aiAgent", [
    "status", "onState@", "servers", "probe", "start", "snapshot", "onEvent@w", "raw", "approve", "deny",
    "edit", "interject", "answer", "continue", "revokeGrant", "addServer", "stop", "stopAll", "rearm",
    "handoff!", "ackNotice",
  ]),
  mcp: ns("mcp", [
    "status", "onState@", "setEnabled", "recopyBridge", "registerHints", "clients", "pairSubmitCode",
    "pairAllow", "pairDeny", "setScope", "rename", "rotate", "revoke", "revokeAll", "inbox", "onEvent@",
    "cardShown!", "approve", "deny", "edit", "continueConnection", "stopClient", "stopAll", "rearm",
    "pauseServer", "ackNotice", "cliDetect", "cliSetPath", "cliOpenInstallHelp!", "cliStart",
  ]),
  localPty: ns("localpty", [
    "write!", "resize!", "ack!", "attach", "close!", "shells", "shellStart", "onData@", "onState@", "onDetached@w",
  ]),
  guard: ns("guard", [
    "status", "onChanged@", "check", "uncertain", "resolve", "rules", "saveRules", "setBuiltin", "test",
    "snooze", "snoozes", "endSnooze", "exceptions", "addException", "removeException", "forgetSession!",
  ]),
  serial: ns("serial", [
    "listPorts", "onPorts@", "test", "open", "write!", "close!", "sendBreak -> serial:break", "setLines",
    "reconfigure", "onData@w", "onState@w", "ack!", "attach", "listLive", "onDetached@w",
  ]),
  sftp: ns("sftp", [
    "open", "close!", "onState@", "home", "list", "openShared", "chown", "idNames", "chmodEach", "chownEach",
    "freeSpace", "mkdir", "rename", "remove", "chmod",
  ]),
  local: ns("local", [
    "home", "roots", "list", "mkdir", "rename", "remove", "onDropPaths@w", "open", "chooseFolder",
  ]),
  diff: ns("diff", [
    "read", "write", "backups", "restore", "backupsUsage", "backupsClear",
  ]),
  batch: ns("batch", [
    "preview", "run", "cancel!", "get", "list", "removeHistory", "export", "sets", "saveSet", "removeSet",
    "onUpdate@",
  ]),
  keys: ns("keys", [
    "inspect", "import", "generate", "exportPublic", "exportPrivate", "installPublic", "chooseFile",
  ]),
  remote: ns("remote", [
    "connect", "attach", "close", "listLive", "test", "reportClipboard!", "externalViewers", "openExternal",
    "onState@", "onDetached@",
  ]),
  certs: ns("certs", [
    "inspect", "attach", "detach",
  ]),
  agent: ns("agent", [
    "listIdentities", "onNotice@ -> auth:notice",
  ]),
  monitor: ns("monitor", [
    "subscribe", "unsubscribe!", "refresh!", "onSample@",
  ]),
  transfers: ns("transfers", [
    "enqueue", "list", "cancel!", "cancelBatch!", "cancelMany!", "remove",
    "clearFinished! -> transfers:clear", "retry!", "pause!", "resume!", "history",
    "clearHistory -> transfers:historyClear", "retryHistory -> transfers:historyRetry", "onUpdate@",
    "onConflict@w", "answerConflict! -> transfers:conflictAnswer",
  ]),
  edit: ns("edit", [
    "open", "openLocal", "programs", "chooseProgram", "addProgram", "upload", "ignore", "close", "list",
    "onChanged@",
  ]),
  knownHosts: ns("knownHosts", [
    "list", "remove",
  ]),
  data: ns("data", [
    "damaged",
  ]),
  settings: ns("settings", [
    "load", "save", "onChanged@", "userThemes", "openThemesFolder -> settings:openThemes",
    "openLogsFolder -> settings:openLogs", "chooseLogsFolder -> settings:chooseLogs",
  ]),
  bookmarks: ns("bookmarks", [
    "list", "save", "remove", "reorder",
  ]),
  compare: ns("compare", [
    "run", "cancel!", "onProgress@", "onHashProgress@",
  ]),
  logs: ns("logs", [
    "query", "eventNames", "facets", "recordings", "searchRecording", "readRecording", "revealRecording",
    "openRecordingsFolder -> logs:openRecordings", "chooseRecordingsFolder -> logs:chooseRecordings",
    "isRecording", "onWriteError@", "writeState", "onWriteStateChanged@", "export", "verify", "testSyslog", "setSyslogPassphrase",
    "chooseCertFile", "keyInfo", "exportKey", "exportCommands", "checkAnchors", "chooseAnchorFolder",
  ]),
  policy: ns("policy", [
    "get",
  ]),
  backup: ns("backup", [
    "export", "exportCsv", "chooseSource", "scan", "preview", "apply", "discard", "list", "undoLast",
    "openFolder", "onApplied@",
  ]),
  themes: ns("themes", [
    "list", "save", "remove", "import", "export",
  ]),
  power: ns("power", [
    "get", "onState@",
  ]),
  terminalNotify: ns("terminal", [
    "send -> terminal:notify",
  ]),
  updates: ns("updates", [
    "status", "check", "download", "install", "reveal", "onStatus@ -> updates:changed",
  ]),
  diag: ns("diag", [
    "status", "setLevel", "report", "preview", "export", "openFolder", "ackCrash",
  ]),
  win: ns("window", [
    "info", "setOverlay! -> window:overlay", "control!", "onMaximized@w", "onKind@w", "setTitle!",
    "setMenu!", "onMenuCommand@w", "setContentProtected", "notifyAgentWaiting!",
  ]),
  tabs: ns("tabs", [
    "detach", "claim", "dropAt", "onIncoming@w", "dragMove", "onDragHover@w",
  ]),
  windows: ns("windows", [
    "list", "onChanged@", "singleton!", "focusSingleton", "toFull", "onRunCommand@w", "onSingletonFocus@w",
  ]),
  term: ns("term", [
    "clipboardRead", "clipboardWrite", "openLink", "saveText",
  ]),
  app: ns("app", [
    "info", "displays", "notices", "eula", "onCloseRequested@w", "closeAck!", "closeAnswer!", "closeSummaries",
    "onCloseSummary@w", "closeSummaryReply!",
  ]),
} as const;

export type Facade = { readonly [N in keyof typeof FACADE_GROUPS]: Namespace<(typeof FACADE_GROUPS)[N]["members"]> };

export interface MemberInfo {
  readonly name: string;
  readonly kind: "request" | "send" | "result" | "event";
  readonly channel: string;
  /** For events: heard from this window only. */
  readonly ownWindow: boolean;
}

/** Reads one member string of a facade group description. */
export function parseMember(group: string, text: string): MemberInfo {
  const [head, channel] = text.split(" -> ") as [string, string | undefined];
  const match = /^(\w+)(@w|@|!|\?)?$/.exec(head);
  if (!match) throw new Error(`bad facade member ${text}`);
  const name = match[1]!;
  const mark = match[2];
  const kind = mark === "@" || mark === "@w" ? "event" : mark === "!" ? "send" : mark === "?" ? "result" : "request";
  // An event member "onSomething" hears "group:something".
  const method = kind === "event" ? name.charAt(2).toLowerCase() + name.slice(3) : name;
  return { name, kind, channel: channel ?? `${group}:${method}`, ownWindow: mark === "@w" };
}

type Args = unknown[];
const lastIfGiven = (args: Args, count: number): Args =>
  args.length >= count && !args[count - 1] ? args.slice(0, count - 1) : args.slice(0, count);

/** Members whose arguments the back end expects in another form. */
const ARGUMENT_RULES: Readonly<Record<string, (args: Args) => Args>> = {
  "servers.moveMany": ([ids, target, position]) => [ids, target, position ?? null],
  "vault.reset": ([confirmation]) => (confirmation ? [true, confirmation] : [true]),
  "vault.recoveryCopy": ([code]) => [{ code }],
  "extpm.status": ([profile, force]) => (force ? [profile, true] : [profile]),
  "ssh.connect": (args) => lastIfGiven(args, 4),
  "ssh.duplicate": (args) => lastIfGiven(args, 5),
  "remote.attach": (args) => lastIfGiven(args, 2),
  "remote.test": (args) => lastIfGiven(args, 2),
  "edit.open": (args) => lastIfGiven(args, 3),
  "edit.openLocal": (args) => lastIfGiven(args, 2),
  "logs.recordings": (args) => lastIfGiven(args, 1),
  "logs.checkAnchors": (args) => lastIfGiven(args, 1),
  "ssh.foreground": ([session]) => [session, true],
  "ssh.cwdDetail": ([session]) => [session, true],
  "sftp.rename": ([a, b, c, options]) => (moveOption(options) ? [a, b, c, true] : [a, b, c]),
  "local.rename": ([a, b, options]) => (moveOption(options) ? [a, b, true] : [a, b]),
  "diff.write": ([a, b, options]) => [a, b, options ?? {}],
  "diff.restore": ([a, b, options]) => [a, b, options ?? {}],
  "batch.cancel": ([job, target]) => [job, target ?? null],
  "backup.chooseSource": ([a, kind]) => [a, kind ?? "file"],
  "term.clipboardRead": ([secret]) => [Boolean(secret)],
  "term.clipboardWrite": ([text, secret]) => [text, Boolean(secret)],
};

function moveOption(options: unknown): boolean {
  return typeof options === "object" && options !== null && Boolean((options as { move?: unknown }).move);
}

/** The valid part of a "local:dropPaths" payload, or null when nothing is left. */
export function dropPathsPayload(payload: unknown): { paths: string[]; x: number; y: number } | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { paths, x, y } = payload as { paths?: unknown; x?: unknown; y?: unknown };
  if (!Array.isArray(paths) || typeof x !== "number" || typeof y !== "number") return null;
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  const kept = paths.filter((p): p is string => typeof p === "string" && p !== "");
  return kept.length === 0 ? null : { paths: kept, x, y };
}

type AnyHandler = (...args: unknown[]) => void;

function member(namespace: string, info: MemberInfo): unknown {
  const rule = ARGUMENT_RULES[`${namespace}.${info.name}`] ?? ((args: Args) => args);
  if (info.kind === "event") {
    const subscribe = info.ownWindow ? onWindowEvent : onEvent;
    if (namespace === "local" && info.name === "onDropPaths") {
      return (handler: AnyHandler) =>
        subscribe(info.channel, (payload: unknown) => {
          const valid = dropPathsPayload(payload);
          if (valid) handler(valid);
        });
    }
    return (handler: AnyHandler) => subscribe(info.channel, handler);
  }
  if (info.kind === "send") return (...args: Args) => send(info.channel, ...rule(args));
  if (info.kind === "result") return (...args: Args) => requestResult(info.channel, ...rule(args));
  if (namespace === "extpm" && info.name === "activity") {
    return (...args: Args) => request(info.channel, ...rule(args)).then(() => undefined, () => undefined);
  }
  return (...args: Args) => request(info.channel, ...rule(args));
}

/** Builds the facade over the request layer. */
export function createFacade(): Facade {
  const facade: Record<string, Record<string, unknown>> = {};
  for (const [namespace, group] of Object.entries(FACADE_GROUPS)) {
    const members: Record<string, unknown> = {};
    for (const text of group.members) {
      const info = parseMember(group.group, text);
      members[info.name] = member(namespace, info);
    }
    facade[namespace] = Object.freeze(members);
  }
  return Object.freeze(facade) as unknown as Facade;
}
