/*
 * The transport adapters over the API facade and the driver a terminal tab
 * gets for its kind. The view holds only the `TerminalDriver`.
 */
import type { CatalogueServer } from "../frame/catalogue";
import type { Facade } from "../ipc/facade";
import { LocalSession, type LocalCalls } from "../localshell/session";
import { effectiveBlock } from "../serial/model";
import { SerialSession, type SerialCalls, type SerialTabLink } from "../serial/session";
import type { TabRecord } from "../tabs/tab";
import { localRouter, pageRouter, serialRouter } from "./pageEvents";
import { TerminalSession, type FrameLink, type Screen, type SessionOptions, type SshCalls } from "./session";
import type { TerminalDriver } from "./transport";

export function sshCalls(api: Facade): SshCalls {
  const ssh = api.ssh;
  return {
    connect: (serverId, cols, rows, options) => ssh.connect(serverId, cols, rows, options),
    duplicate: (source, serverId, cols, rows, options) => ssh.duplicate(source, serverId, cols, rows, options),
    attach: (id, fromSeq) => ssh.attach(id, fromSeq),
    write: (id, text) => ssh.write(id, text),
    resize: (id, cols, rows) => ssh.resize(id, cols, rows),
    ack: (id, units, seq) => ssh.ack(id, units, seq),
    close: (id) => ssh.close(id),
    isRecording: (id) => api.logs.isRecording(id),
    foreground: (id) => api.ssh.foreground(id),
    cwd: (id) => ssh.cwd(id),
  };
}

export function localCalls(api: Facade): LocalCalls {
  const pty = api.localPty;
  return {
    shellStart: (request) => pty.shellStart(request),
    attach: (id, fromSeq) => pty.attach(id, fromSeq),
    write: (id, text) => pty.write(id, text),
    resize: (id, cols, rows) => pty.resize(id, cols, rows),
    ack: (id, units, seq) => pty.ack(id, units, seq),
    close: (id) => pty.close(id),
  };
}

export function serialCalls(api: Facade): SerialCalls {
  const serial = api.serial;
  return {
    open: (options) => serial.open(options),
    attach: (id, fromSeq) => serial.attach(id, fromSeq),
    write: (id, text) => serial.write(id, text),
    ack: (id, units, seq) => serial.ack(id, units, seq),
    close: (id) => serial.close(id),
  };
}

const STARTUP_DELAY_MS = 300;

/** A tool tab's session: its own "ptyId", or the one inside the start result it was opened with. */
function toolSession(tab: TabRecord): string {
  if (typeof tab.ptyId === "string") return tab.ptyId;
  const inStart = (tab.cli as { ptyId?: unknown } | null | undefined)?.ptyId;
  return typeof inStart === "string" ? inStart : "";
}

export interface DriverContext {
  readonly api: Facade;
  readonly tab: () => TabRecord;
  readonly server: () => CatalogueServer | undefined;
  readonly settings: () => Record<string, unknown>;
  /** The application settings' serial section, the defaults of every serial block. */
  readonly serialDefaults: () => unknown;
  readonly screen: Screen;
  readonly frame: FrameLink;
  readonly serialTab: SerialTabLink;
  readonly ssh: () => Omit<SessionOptions, "settings">;
}

export function driverFor(cx: DriverContext): TerminalDriver {
  const tab = cx.tab();
  if (tab.transport === "localshell" || tab.transport === "localpty") {
    const target = tab.transport === "localpty"
      ? { kind: "tool" as const, ptyId: toolSession(tab) }
      : { kind: "shell" as const, serverId: tab.serverId, ...(tab.localShell?.shell ? { shell: tab.localShell.shell } : {}), ...(tab.localShell?.cwd ? { cwd: tab.localShell.cwd } : {}) };
    return new LocalSession(target, cx.screen, localCalls(cx.api), localRouter(cx.api), cx.frame);
  }
  if (tab.transport === "serial") {
    const target = () => {
      const now = cx.tab();
      const server = cx.server();
      const block = now.serverId ? server?.serial : now.serial;
      const values = effectiveBlock(block, cx.serialDefaults());
      const terminal = (server?.terminal ?? {}) as { startupCommands?: unknown; startupDelayMs?: unknown };
      const commands = now.serverId && Array.isArray(terminal.startupCommands)
        ? terminal.startupCommands.filter((c): c is string => typeof c === "string")
        : [];
      const encoding = cx.settings().encoding;
      return {
        serverId: now.serverId, port: values.port, reconnect: values.reconnect,
        ...(now.serverId ? {} : { settings: now.serial ?? {} }),
        encoding: typeof encoding === "string" ? encoding : "utf-8",
        startupCommands: commands,
        startupDelayMs: typeof terminal.startupDelayMs === "number" && terminal.startupDelayMs >= 0 ? terminal.startupDelayMs : STARTUP_DELAY_MS,
      };
    };
    return new SerialSession(target, cx.screen, serialCalls(cx.api), serialRouter(cx.api), cx.frame, cx.serialTab);
  }
  return new TerminalSession({ ...cx.ssh(), settings: () => cx.settings() as never }, cx.screen, sshCalls(cx.api), pageRouter(cx.api), cx.frame);
}
