import { currentLanguage, onLanguageChange, withLanguage } from "../i18n";
import { displayChord } from "./chords";
import type { Shortcut } from "./shortcuts";

export type CommandGroup = "server" | "session" | "view" | "tools" | "settings" | "help" | "file" | "bookmark";

export interface Command {
  /** Dynamic commands carry a suffix after a colon, e.g. "server.connect:" and a server id. */
  readonly id: string;
  readonly title: string | (() => string);
  readonly group: CommandGroup;
  readonly keywords?: readonly string[] | (() => readonly string[]);
  readonly shortcut?: Shortcut;
  /** A disabled command does not run and shows dimmed. */
  readonly enabled?: () => boolean;
  /** Why the command is disabled now, for the palette. */
  readonly disabledReason?: () => string;
  /** False keeps the command out of the palette. */
  readonly inPalette?: boolean;
  readonly run: () => unknown;
}

/** A command as listed: texts in the current language and the user's shortcut. */
export interface ResolvedCommand {
  readonly id: string;
  readonly title: string;
  readonly group: CommandGroup;
  readonly keywords: readonly string[];
  /** Title and keywords in the other interface languages, when they are translated. */
  readonly searchTerms: readonly string[];
  readonly shortcut?: Shortcut;
  readonly enabled: boolean;
  /** Set while the command is disabled. */
  readonly disabledReason?: string;
  readonly inPalette: boolean;
}

export const INTERFACE_LANGUAGES = ["ko", "en"] as const;
const RECENT_MAX = 20;

/** Gives a command's effective shortcut (the user's binding, or its default). */
export type ShortcutResolver = (command: Command) => Shortcut | undefined;

const evaluate = <T>(value: T | (() => T)): T => (typeof value === "function" ? (value as () => T)() : value);

/** A translated command's title and keywords in the interface languages other than the current one. */
function otherLanguageTerms(command: Command): string[] {
  const terms: string[] = [];
  if (typeof command.title !== "function" && typeof command.keywords !== "function") return terms;
  for (const language of INTERFACE_LANGUAGES) {
    if (language === currentLanguage()) continue;
    withLanguage(language, () => {
      terms.push(evaluate(command.title), ...(command.keywords === undefined ? [] : evaluate(command.keywords)));
    });
  }
  return terms;
}

export class CommandRegistry {
  private readonly commands = new Map<string, Command>();
  private readonly listeners = new Set<() => void>();
  private recent: string[] = [];
  private resolver: ShortcutResolver = (command) => command.shortcut;

  constructor() {
    onLanguageChange(() => this.changed());
  }

  register(command: Command): () => void {
    this.commands.set(command.id, command);
    this.changed();
    return () => {
      if (this.commands.get(command.id) !== command) return;
      this.commands.delete(command.id);
      this.changed();
    };
  }

  list(): ResolvedCommand[] {
    return [...this.commands.values()].map((c) => this.resolve(c));
  }

  get(id: string): ResolvedCommand | undefined {
    const command = this.commands.get(id);
    return command ? this.resolve(command) : undefined;
  }

  /** The command records in registration order (key dispatch reads them). */
  records(): Command[] {
    return [...this.commands.values()];
  }

  shortcutOf(command: Command): Shortcut | undefined {
    return this.resolver(command);
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  setShortcutResolver(resolver: ShortcutResolver): void {
    this.resolver = resolver;
    this.changed();
  }

  async run(id: string): Promise<boolean> {
    const command = this.commands.get(id);
    if (!command || (command.enabled && !command.enabled())) return false;
    this.recent = [id, ...this.recent.filter((r) => r !== id)].slice(0, RECENT_MAX);
    await command.run();
    return true;
  }

  recentIds(): string[] {
    return [...this.recent];
  }

  private resolve(command: Command): ResolvedCommand {
    const shortcut = this.resolver(command);
    const enabled = command.enabled ? command.enabled() : true;
    const resolved = {
      id: command.id,
      title: evaluate(command.title),
      group: command.group,
      ...(shortcut ? { shortcut } : {}),
      enabled,
      ...(!enabled && command.disabledReason ? { disabledReason: command.disabledReason() } : {}),
      inPalette: command.inPalette !== false,
    };
    // Only the palette searches the keywords and the other languages' texts,
    // while the menus list every command on each change of the frame: they
    // are made when first read.
    let keywords: readonly string[] | null = null;
    let searchTerms: string[] | null = null;
    return Object.defineProperties(resolved, {
      keywords: { enumerable: true, get: () => (keywords ??= command.keywords === undefined ? [] : evaluate(command.keywords)) },
      searchTerms: { enumerable: true, get: () => (searchTerms ??= otherLanguageTerms(command)) },
    }) as typeof resolved & Pick<ResolvedCommand, "keywords" | "searchTerms">;
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

/** The window's commands. */
export const commandRegistry = new CommandRegistry();

export const registerCommand = (command: Command) => commandRegistry.register(command);
export const listCommands = () => commandRegistry.list();
export const getCommand = (id: string) => commandRegistry.get(id);
export const onCommandsChanged = (listener: () => void) => commandRegistry.onChange(listener);
export const runCommand = (id: string) => commandRegistry.run(id);
export const recentCommands = () => commandRegistry.recentIds();

/** A command's key as a menu shows it beside the entry (the user's binding or the default); none when it has none. */
export function commandKeyText(id: string, mac: boolean): string | undefined {
  const keys = commandRegistry.get(id)?.shortcut?.keys;
  return keys ? displayChord(keys, mac) : undefined;
}
