import { useEffect, useRef } from "react";
import { registerCommand } from "../commands/registry";
import { translate } from "../i18n";

export interface TerminalViewActions {
  readonly saveScrollback: () => void;
  readonly clearAll: () => void;
}

/** The palette's commands of the terminal in front: registered only while it is the active view of the focused pane. */
export function useTerminalViewCommands(front: boolean, actions: TerminalViewActions): void {
  const latest = useRef(actions);
  latest.current = actions;
  useEffect(() => {
    if (!front) return;
    const offs = [
      registerCommand({
        id: "term.saveScrollback",
        title: () => translate("terminal.menu.save"),
        group: "session",
        keywords: ["terminal", "scrollback", "save", "text", "export"],
        run: () => latest.current.saveScrollback(),
      }),
      registerCommand({
        id: "term.clearAll",
        title: () => translate("terminal.menu.clear"),
        group: "session",
        keywords: ["terminal", "clear", "scrollback", "screen", "reset"],
        run: () => latest.current.clearAll(),
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [front]);
}
