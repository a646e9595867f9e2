import { useEffect, useRef } from "react";
import { registerCommand } from "../commands/registry";
import { translate } from "../i18n";

export interface TerminalViewActions {
  readonly saveScrollback: () => void;
  readonly clearAll: () => void;
}

const COMMANDS: readonly { id: string; titleKey: string; keywords: string[]; act: (a: TerminalViewActions) => void }[] = [
  { id: "term.saveScrollback", titleKey: "terminal.menu.save", keywords: ["terminal", "scrollback", "save", "text", "export"], act: (a) => a.saveScrollback() },
  { id: "term.clearAll", titleKey: "terminal.menu.clear", keywords: ["terminal", "clear", "scrollback", "screen", "reset"], act: (a) => a.clearAll() },
];

/** The palette's commands of the terminal in front: registered only while it is the active view of the focused pane. */
export function useTerminalViewCommands(front: boolean, actions: TerminalViewActions): void {
  const latest = useRef(actions);
  latest.current = actions;
  useEffect(() => {
    if (!front) return;
    const offs = COMMANDS.map(({ id, titleKey, keywords, act }) => registerCommand({
      id, title: () => translate(titleKey), group: "session", keywords, run: () => act(latest.current),
    }));
    return () => offs.forEach((off) => off());
  }, [front]);
}
