import { translate } from "../i18n";

/** The question a connection asks when a key needs its passphrase. */
export interface PassphrasePrompt {
  readonly username?: string;
  readonly host?: string;
  readonly reason?: string;
  readonly attempt?: number;
  readonly maxAttempts?: number;
  readonly keyLabel?: string;
  readonly fingerprint?: string;
  readonly canRemember?: boolean;
  readonly canStore?: boolean;
  readonly rememberDefault?: boolean;
}

export type RememberChoice = "none" | "session" | "vault";

export interface PassphrasePromptView {
  readonly title: string;
  readonly note: { readonly tone: "plain" | "warning"; readonly text: string };
  readonly choices: readonly { readonly value: RememberChoice; readonly label: string; readonly disabled: boolean }[];
  readonly preselected: RememberChoice;
}

/** What the passphrase dialog shows for a prompt. */
export function passphrasePromptView(prompt: PassphrasePrompt): PassphrasePromptView {
  const where = `${prompt.username ?? ""}@${prompt.host ?? ""}`;
  let title: string;
  let note: PassphrasePromptView["note"];
  if (prompt.reason === "storedWrong") {
    title = translate("keys.keysModel.titleStoredWrong");
    note = { tone: "warning", text: translate("keys.keysModel.noteStoredWrong", { where }) };
  } else if (prompt.reason === "wrong") {
    title = translate("keys.keysModel.titleWrong");
    note = { tone: "warning", text: translate("keys.keysModel.noteWrong", { attempt: prompt.attempt ?? 0, maxAttempts: prompt.maxAttempts ?? 0 }) };
  } else {
    title = translate("keys.keysModel.titleAsk");
    note = { tone: "plain", text: `${where}: ${prompt.keyLabel ?? ""}` };
  }
  const remember = prompt.canRemember === true;
  const choices: PassphrasePromptView["choices"] = remember
    ? [
        { value: "none", label: translate("keys.keysModel.rememberOnce"), disabled: false },
        { value: "session", label: translate("keys.keysModel.rememberSession"), disabled: false },
        prompt.canStore === true
          ? { value: "vault", label: translate("keys.keysModel.rememberVault"), disabled: false }
          : { value: "vault", label: translate("keys.keysModel.rememberVaultNeedsMaster"), disabled: true },
      ]
    : [{ value: "none", label: translate("keys.keysModel.rememberOnce"), disabled: false }];
  return { title, note, choices, preselected: remember && prompt.rememberDefault === true ? "session" : "none" };
}

/** The answer sent back: "none" travels as "once". */
export function passphraseAnswer(passphrase: string, choice: RememberChoice): { passphrase: string; remember: "once" | "session" | "vault" } {
  return { passphrase, remember: choice === "none" ? "once" : choice };
}
