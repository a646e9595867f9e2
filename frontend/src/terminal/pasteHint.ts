/*
 * The one-time hint for people who press Ctrl+V in a terminal whose paste key
 * is Ctrl+Shift+V: it says so and offers to make Ctrl+V paste.
 */
import { translate } from "../i18n";
import type { FrameStore } from "../frame/store";
import { lockedByPolicy } from "../terminalSettings/overrides";
import { readText, StorageKeys, writeText } from "../storage/local";
import { keyName, type KeyPress } from "./keys";

const HINT_MS = 12_000;

/** Whether this key press is the plain Ctrl+V that the hint is for. */
export function wantsPasteHint(press: KeyPress, copyKeys: "smart" | "shift", mac: boolean): boolean {
  if (mac || copyKeys !== "shift" || press.repeat) return false;
  return press.ctrlKey && !press.shiftKey && !press.altKey && !press.metaKey && keyName(press) === "v";
}

/** Shows the hint unless it was shown on this computer before; the key press itself goes on to the shell. */
export function offerPasteHint(store: FrameStore): void {
  if (readText(StorageKeys.pasteHintShown) === "1") return;
  writeText(StorageKeys.pasteHintShown, "1");
  const locked = lockedByPolicy(store.getState().policy, "copyKeys");
  store.toast({
    tone: "info",
    text: translate("terminal.pasteHint.text"),
    duration: HINT_MS,
    ...(locked ? {} : {
      action: {
        label: translate("terminal.pasteHint.switch"),
        run: () => {
          void store.saveSetting("terminal", "copyKeys", "smart")
            .then((saved) => saved && store.toast({ tone: "success", text: translate("terminal.pasteHint.switched") }));
        },
      },
    }),
  });
}
