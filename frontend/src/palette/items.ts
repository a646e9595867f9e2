import { currentLanguage, translate, translateIn } from "../i18n";
import { displayChord } from "../commands/chords";
import { INTERFACE_LANGUAGES, type CommandGroup, type ResolvedCommand } from "../commands/registry";
import type { CatalogueServer } from "../frame/catalogue";
import { recentServers } from "../frame/catalogue";
import { fuzzyMatch } from "./fuzzy";
import { matchingServer, parseQuickAddress } from "./quickAddress";

export interface PaletteItem {
  readonly id: string;
  readonly title: string;
  readonly group: string;
  readonly hint?: string;
  readonly icon?: "terminal" | "settings";
  readonly keywords: readonly string[];
  readonly searchTerms: readonly string[];
  readonly disabled: boolean;
  /** Why a disabled entry cannot run now. */
  readonly disabledReason?: string;
  readonly shortcut?: string;
}

export interface PaletteSection {
  readonly heading: string;
  readonly items: readonly (PaletteItem & { readonly positions: readonly number[] })[];
}

export const SERVER_COMMAND_PREFIX = "server.connect:";
export const QUICK_CONNECT_PREFIX = "quick.connect:";

const groupName = (group: CommandGroup, language?: string) =>
  language === undefined ? translate(`shell.commandGroup.${group}`) : translateIn(language, `shell.commandGroup.${group}`);

export interface ItemContext {
  readonly servers: readonly CatalogueServer[];
  readonly mac: boolean;
  /** The terminal setting `ctrlW`: "closeTab" lets Ctrl+W close tabs inside terminals too. */
  readonly ctrlW?: unknown;
}

function shortcutText(command: ResolvedCommand, context: ItemContext): string | undefined {
  const shortcut = command.shortcut;
  if (!shortcut) return undefined;
  if (command.id === "tab.close" && context.ctrlW !== "closeTab" && shortcut.terminalKeys) {
    return displayChord(shortcut.terminalKeys, context.mac);
  }
  return shortcut.keys ? displayChord(shortcut.keys, context.mac) : undefined;
}

/** The palette's entries: every listed command that is not kept out of it. */
export function paletteItems(commands: readonly ResolvedCommand[], context: ItemContext): PaletteItem[] {
  const servers = new Map(context.servers.map((s) => [s.id, s]));
  return commands
    .filter((c) => c.inPalette)
    .map((c) => {
      const server = c.id.startsWith(SERVER_COMMAND_PREFIX) ? servers.get(c.id.slice(SERVER_COMMAND_PREFIX.length)) : undefined;
      const shortcut = shortcutText(c, context);
      const otherGroups = INTERFACE_LANGUAGES.filter((l) => l !== currentLanguage()).map((l) => groupName(c.group, l));
      return {
        id: c.id,
        title: c.title,
        group: groupName(c.group),
        ...(server ? { hint: `${server.host.includes(":") ? `[${server.host}]` : server.host}:${server.port}` } : {}),
        ...(c.id.startsWith(SERVER_COMMAND_PREFIX) ? { icon: "terminal" as const } : c.group === "settings" ? { icon: "settings" as const } : {}),
        keywords: c.keywords,
        searchTerms: [...c.searchTerms, ...otherGroups],
        disabled: !c.enabled,
        ...(!c.enabled ? { disabledReason: c.disabledReason ?? translate("shell.command.unavailable.generic") } : {}),
        ...(shortcut ? { shortcut } : {}),
      };
    });
}

/** What the matcher adds for a match at a text's first character. */
const TEXT_START_BONUS = 4;

function titleQualifier(item: PaletteItem): string {
  if (item.group === "") return "";
  const found = new RegExp(`^${item.group.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}: ?`).exec(item.title);
  return found ? found[0] : "";
}

/** The "Group: " before a title in another language: one of the group's names among the search terms. */
function otherQualifier(item: PaletteItem, text: string): string {
  const found = /^([^:]+): ?/.exec(text);
  return found && item.searchTerms.includes(found[1]!) ? found[0] : "";
}

/** The item's score for a query and the matched positions of its title; null when nothing matches. */
export function scoreItem(item: PaletteItem, query: string): { score: number; positions: readonly number[] } | null {
  const compact = query.replace(/\s+/g, "").toLowerCase();
  const fields: { text: string; weight: number; title?: true; term?: true }[] = [
    { text: item.title, weight: 1, title: true },
    { text: item.group, weight: 0.4 },
    ...item.keywords.map((text) => ({ text, weight: 0.6 })),
    ...item.searchTerms.map((text) => ({ text, weight: 0.5, term: true as const })),
    ...(item.hint ? [{ text: item.hint, weight: 0.5 }] : []),
  ];
  let best: number | null = null;
  let positions: readonly number[] = [];
  for (const field of fields) {
    const match = fuzzyMatch(query, field.text);
    if (!match) continue;
    let score = match.score * field.weight;
    let matched = match.positions;
    // The group's "Name: " before the title, looked for once the title matches.
    const qualifier = field.title ? titleQualifier(item) : "";
    const inQualifier = field.title && qualifier !== "" && match.positions.every((p) => p < qualifier.length);
    if (inQualifier) {
      score -= 30;
    } else {
      const rest = (field.title ? field.text.slice(qualifier.length) : field.text).replace(/\s+/g, "").toLowerCase();
      if (compact !== "" && rest.startsWith(compact)) score += 8 * field.weight;
    }
    // A title (also one in another language) that begins with the query after
    // its qualifier is also read from there, without the bonus of a text's
    // first character, so the length of the group's name does not decide
    // between two titles that both begin so.
    const leading = field.title ? qualifier : field.term ? otherQualifier(item, field.text) : "";
    const bareText = field.text.slice(leading.length);
    if (leading !== "" && compact !== "" && bareText.replace(/\s+/g, "").toLowerCase().startsWith(compact)) {
      const bare = fuzzyMatch(query, bareText);
      if (bare) {
        const bareScore = (bare.score - TEXT_START_BONUS + 8) * field.weight;
        if (bareScore > score) {
          score = bareScore;
          matched = bare.positions.map((p) => p + leading.length);
        }
      }
    }
    if (field.title) positions = matched;
    if (best === null || score > best) best = score;
  }
  return best === null ? null : { score: best, positions };
}

/** The ids offered first on an empty query: recent commands, then the five servers last connected. */
export function recentIds(recentCommands: readonly string[], servers: readonly CatalogueServer[]): string[] {
  return [...recentCommands, ...recentServers(servers, 5).map((s) => SERVER_COMMAND_PREFIX + s.id)];
}

/** The quick-connect entry for a query that reads as an address. */
export function quickConnectItem(query: string, servers: readonly CatalogueServer[]): PaletteItem | null {
  const address = parseQuickAddress(query);
  if (!address) return null;
  const known = matchingServer(servers, address);
  const trimmed = query.trim();
  return {
    id: QUICK_CONNECT_PREFIX + trimmed,
    title: translate("shell.app.quickConnectItem", { address: trimmed }),
    group: translate("shell.app.quickConnect"),
    hint: known ? `→ ${known.name}` : translate("shell.app.quickSaveAndConnect"),
    keywords: [],
    searchTerms: [],
    disabled: false,
  };
}

/** The palette's list for a query, in sections under their headings. */
export function paletteSections(
  items: readonly PaletteItem[], query: string, recent: readonly string[], servers: readonly CatalogueServer[],
): PaletteSection[] {
  const sections: { heading: string; items: (PaletteItem & { positions: readonly number[] })[] }[] = [];
  const push = (heading: string, item: PaletteItem, positions: readonly number[] = []) => {
    const last = sections[sections.length - 1];
    if (last && last.heading === heading) last.items.push({ ...item, positions });
    else sections.push({ heading, items: [{ ...item, positions }] });
  };
  const quick = quickConnectItem(query, servers);
  if (quick) push(quick.group, quick);
  if (query.trim() === "") {
    const byId = new Map(items.map((i) => [i.id, i]));
    const shown = new Set<string>();
    for (const id of recent) {
      const item = byId.get(id);
      if (!item || shown.has(id)) continue;
      shown.add(id);
      push(translate("common.commandPalette.recent"), item);
    }
    for (const item of items) if (!shown.has(item.id)) push(item.group, item);
    return sections;
  }
  const scored = items
    .map((item, order) => ({ item, order, match: scoreItem(item, query) }))
    .filter((e): e is typeof e & { match: NonNullable<typeof e.match> } => e.match !== null)
    .sort((a, b) => b.match.score - a.match.score || a.order - b.order);
  const groups: string[] = [];
  for (const e of scored) if (!groups.includes(e.item.group)) groups.push(e.item.group);
  for (const group of groups) {
    for (const e of scored) if (e.item.group === group) push(group, e.item, e.match.positions);
  }
  return sections;
}
