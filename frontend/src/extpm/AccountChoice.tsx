import { useEffect, useState } from "react";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { Dropdown, type DropdownOption } from "../ui/Dropdown";
import { accountLabel, readAccounts, type AccountChoice, type Profile } from "./model";
import "./extpm.css";

/** A failure's text as the back end words it. */
export const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === "object" && e !== null && "message" in e ? String((e as { message: unknown }).message) : String(e));

/** The accounts the profile's 1Password tool is signed in to, listed once per `reloadKey`; null while listing. */
export function useAccounts(api: Facade, profileId: string, reloadKey: unknown = null): { accounts: AccountChoice[] | null; problem: string | null } {
  const [answer, setAnswer] = useState<{ accounts: AccountChoice[] | null; problem: string | null }>({ accounts: null, problem: null });
  useEffect(() => {
    let live = true;
    api.extpm.accounts(profileId).then(
      (value) => live && setAnswer({ accounts: readAccounts(value), problem: null }),
      (e: unknown) => live && setAnswer({ accounts: [], problem: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [api, profileId, reloadKey]);
  return answer;
}

/** Whether the user must choose: several accounts and none chosen, as the tool then refuses to guess. */
export const mustChoose = (accounts: readonly AccountChoice[] | null, chosen: string | null) =>
  chosen === null && accounts !== null && accounts.length > 1;

/** The profile's account, chosen from the tool's accounts; shown while there is a choice to make or one made. */
export function AccountSelect({ accounts, value, problem, onChange }: {
  readonly accounts: readonly AccountChoice[] | null;
  readonly value: string | null;
  readonly problem: string | null;
  readonly onChange: (account: string) => void;
}) {
  const { t } = useI18n();
  if (problem) return <p className="extpm-error">{t("extpm.account.listFailed", { error: problem })}</p>;
  if (accounts === null || (accounts.length < 2 && value === null)) return null;
  const options: DropdownOption[] = accounts.map((a) => ({ value: a.id, label: accountLabel(a) }));
  if (value !== null && !accounts.some((a) => a.id === value)) options.unshift({ value, label: value });
  if (value === null) options.unshift({ value: "", label: t("extpm.account.none"), disabled: true });
  return (
    <div className="extpm-account">
      {mustChoose(accounts, value) && <p className="extpm-hint">{t("extpm.account.ask")}</p>}
      <label className="field">
        <span>{t("extpm.account.label")}</span>
        <Dropdown aria-label={t("extpm.account.label")} value={value ?? ""} options={options} onChange={(v) => v !== "" && onChange(v)} />
      </label>
    </div>
  );
}

/** The profile as saved with another account; every later call of its tool names that account. */
export const saveAccount = (api: Facade, p: Pick<Profile, "id" | "provider" | "name" | "serverUrl">, account: string) =>
  api.extpm.saveProfile({ id: p.id, provider: p.provider, name: p.name, serverUrl: p.serverUrl, account });
