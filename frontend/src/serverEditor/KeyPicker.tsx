import { useI18n } from "../i18n";
import type { AccountSummary } from "../vault/model";
import { SelectField, TextField } from "./fields";
import { bindable, boundKey, keyLabel, type KeyChoice } from "./keyChoice";
import "./serverEditor.css";

export interface KeyPickerProps {
  /** Every account of the vault. */
  readonly accounts: readonly AccountSummary[];
  readonly serverId: string;
  readonly username: string;
  /** The user's choice; null while the bound key stands. */
  readonly choice: KeyChoice | null;
  readonly setChoice: (choice: KeyChoice) => void;
  readonly openVault?: () => void;
}

/** The key a server signs in with: one of the vault's key accounts, or a key file path when the vault has none. */
export function KeyPicker(props: KeyPickerProps) {
  const { t } = useI18n();
  const keys = props.accounts.filter((a) => a.kind === "key" && a.source !== "external");
  const bound = boundKey(props.accounts, props.serverId, props.username);
  const openVault = props.openVault && (
    <button type="button" className="button" onClick={props.openVault}>{t("serverEditor.signIn.openKeys")}</button>
  );
  const needsUser = props.username === "" && <p className="se-note">{t("serverEditor.signIn.keyNeedsUser")}</p>;
  if (keys.length === 0) {
    const path = props.choice?.kind === "path" ? props.choice.path : "";
    return (
      <div className="se-key" data-field="keyPath">
        <p className="se-note">{t("serverEditor.signIn.noKeys")}</p>
        <TextField label={t("serverEditor.signIn.keyPath")} value={path} placeholder="~/.ssh/id_ed25519"
          onChange={(v) => props.setChoice({ kind: "path", path: v })} />
        {needsUser}
        {openVault}
      </div>
    );
  }
  const chosen = props.choice?.kind === "account" ? props.choice.id : bound?.id ?? "";
  const choices = [
    ...(chosen === "" ? [{ value: "", label: t("serverEditor.signIn.keyNone"), disabled: true }] : []),
    ...keys.map((a) => ({ value: a.id, label: keyLabel(a), disabled: !bindable(a, props.serverId) })),
  ];
  return (
    <div className="se-key">
      <SelectField label={t("serverEditor.signIn.key")} field="keyAccount" value={chosen} choices={choices}
        onChange={(id) => props.setChoice({ kind: "account", id })} />
      {needsUser}
      {openVault}
    </div>
  );
}
