import { useI18n } from "../i18n";
import type { AccountSummary } from "../vault/model";
import { SelectField, TextField } from "./fields";
import { bindable, boundKey, keyLabel, type KeyChoice } from "./keyChoice";
import "./serverEditor.css";

export interface KeyPickerProps {
  /** Every account of the vault. */
  readonly accounts: readonly AccountSummary[];
  /** The catalogue's servers, to name the server another key serves. */
  readonly servers: readonly { readonly id: string; readonly name?: string; readonly host?: string }[];
  readonly serverId: string;
  readonly username: string;
  /** The user's choice; null while the bound key stands. */
  readonly choice: KeyChoice | null;
  readonly setChoice: (choice: KeyChoice) => void;
  /** Asks the desktop for a key file; null when the user cancelled. */
  readonly chooseFile?: () => Promise<string | null>;
  readonly openVault?: () => void;
}

/** The choice of the key list that stands for a key file on this PC. */
const FILE_CHOICE = "\u0000file";

/** The key a server signs in with: one of the vault's key accounts, or a key file on this PC, typed or browsed for. */
export function KeyPicker(props: KeyPickerProps) {
  const { t } = useI18n();
  const keys = props.accounts.filter((a) => a.kind === "key" && a.source !== "external");
  const bound = boundKey(props.accounts, props.serverId, props.username);
  // A vault key is kept for a catalogue server: a server not saved yet has none to name.
  const unsaved = props.serverId === "";
  const openVault = props.openVault && (
    <>
      <button type="button" className="button" disabled={unsaved} onClick={props.openVault}>{t("serverEditor.signIn.openKeys")}</button>
      {unsaved && <p className="se-note">{t("serverEditor.signIn.openKeysUnsaved")}</p>}
    </>
  );
  const needsUser = props.username === "" && <p className="se-note">{t("serverEditor.signIn.keyNeedsUser")}</p>;
  const byFile = keys.length === 0 || props.choice?.kind === "path";
  const path = props.choice?.kind === "path" ? props.choice.path : "";
  const browse = async () => {
    const chosen = await props.chooseFile?.().catch(() => null);
    if (chosen) props.setChoice({ kind: "path", path: chosen });
  };
  const fileFields = byFile && (
    <div className="se-key-file" data-field="keyPath">
      <TextField label={t("serverEditor.signIn.keyPath")} value={path} placeholder="~/.ssh/id_ed25519"
        onChange={(v) => props.setChoice({ kind: "path", path: v })} />
      {props.chooseFile && (
        <button type="button" className="button" onClick={() => void browse()}>{t("serverEditor.signIn.browseKey")}</button>
      )}
    </div>
  );
  if (keys.length === 0) {
    return (
      <div className="se-key">
        <p className="se-note">{t("serverEditor.signIn.noKeys")}</p>
        {fileFields}
        {needsUser}
        {openVault}
      </div>
    );
  }
  const serverName = (id: string) => {
    const server = props.servers.find((s) => s.id === id);
    return server ? server.name || server.host : undefined;
  };
  const words = {
    serverName,
    stored: t("serverEditor.signIn.keyStored"),
    forServer: (server: string) => t("serverEditor.signIn.keyForServer", { server }),
    notShared: (server: string) => t("serverEditor.signIn.keyNotShared", { server }),
  };
  const chosen = byFile ? FILE_CHOICE : props.choice?.kind === "account" ? props.choice.id : bound?.id ?? "";
  const choices = [
    ...(chosen === "" ? [{ value: "", label: t("serverEditor.signIn.keyNone"), disabled: true }] : []),
    ...keys.map((a) => ({ value: a.id, label: keyLabel(a, props.serverId, words), disabled: !bindable(a, props.serverId) })),
    { value: FILE_CHOICE, label: t("serverEditor.signIn.keyFileChoice") },
  ];
  return (
    <div className="se-key">
      <SelectField label={t("serverEditor.signIn.key")} field="keyAccount" value={chosen} choices={choices}
        onChange={(id) => props.setChoice(id === FILE_CHOICE ? { kind: "path", path } : { kind: "account", id })} />
      {fileFields}
      {needsUser}
      {openVault}
    </div>
  );
}
