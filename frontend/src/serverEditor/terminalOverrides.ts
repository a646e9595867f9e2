import type { PolicySnapshot } from "../settings/edit";
import type { OverrideKey } from "../terminalSettings/fields";
import type { OverridesProps } from "../terminalSettings/TerminalOverrides";
import { KEEPALIVE_GROUP, overridesOf, rangeProblems, TERMINAL_TAB_GROUPS, withOverrides, type OverrideGroup } from "../terminalSettings/overrides";
import { protocolOf, type Draft } from "./draft";
import type { TabProps } from "./tabProps";
import type { TabId } from "./validate";

/** What the shared override groups get from a tab: the draft, and a change that replaces only its "terminal" member. */
export function overridesProps({ draft, update, env }: Pick<TabProps, "draft" | "update" | "env">): OverridesProps {
  return {
    entry: draft,
    onChange: (entry) => update((d) => withOverrides(d, overridesOf(entry))),
    settings: env.settings,
    policy: env.policy,
    platform: env.platform,
  };
}

const TERMINAL_TAB_KEYS: readonly OverrideKey[] = TERMINAL_TAB_GROUPS.flatMap((g) => g.keys);

/** The override groups of a serial entry's Terminal tab. */
export const SERIAL_TERMINAL_GROUPS: readonly OverrideGroup[] = [
  { titleKey: "server.serialTab.groupScreenInput", keys: ["fontSize", "scrollback", "pasteConfirm", "encoding", "bell"] },
  { titleKey: "server.serialTab.groupLog", keys: ["textLog"] },
];
export const SERIAL_TERMINAL_KEYS: readonly OverrideKey[] = SERIAL_TERMINAL_GROUPS.flatMap((g) => g.keys);

/** The override groups of a local-shell entry. */
export const LOCAL_TERMINAL_GROUPS: readonly OverrideGroup[] = [
  { titleKey: "server.localShell.groupScreenInput", keys: ["fontSize", "scrollback", "pasteConfirm", "encoding", "bell"] },
  { titleKey: "server.localShell.groupLog", keys: ["textLog"] },
];
export const LOCAL_TERMINAL_KEYS: readonly OverrideKey[] = LOCAL_TERMINAL_GROUPS.flatMap((g) => g.keys);

/** The override members an entry offers, in the order of its tabs, each with the tab that shows it. */
function offeredMembers(draft: Draft): { readonly key: string; readonly tab: TabId }[] {
  const on = (tab: TabId) => (key: string) => ({ key, tab });
  switch (protocolOf(draft)) {
    case "ssh":
      return [...[...TERMINAL_TAB_KEYS, "startupDelayMs"].map(on("terminal")), ...KEEPALIVE_GROUP.keys.map(on("advanced"))];
    case "serial":
      return [...SERIAL_TERMINAL_KEYS, "startupDelayMs"].map(on("terminal"));
    case "local":
      return LOCAL_TERMINAL_KEYS.map(on("connection"));
    default:
      return [];
  }
}

export interface TerminalProblem {
  readonly key: string;
  readonly tab: TabId;
  readonly min: number;
  readonly max: number;
}

/** The offered number overrides that the catalogue would drop on save; any of them blocks saving. */
export function terminalProblems(draft: Draft, policy: PolicySnapshot | null): TerminalProblem[] {
  const members = offeredMembers(draft);
  const tabOf = new Map(members.map((m) => [m.key, m.tab]));
  return rangeProblems(overridesOf(draft), members.map((m) => m.key), policy).map((p) => ({ ...p, tab: tabOf.get(p.key)! }));
}
