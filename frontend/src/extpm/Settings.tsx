import { useCallback, useEffect, useState } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { Select, Switch } from "../settings/controls";
import { SettingRow, SettingsSection } from "../settings/SettingsContext";
import { PasswordField } from "../vault/fields";
import { AccountSelect, saveAccount, useAccounts } from "./AccountChoice";
import { ProfileStateDetail, providerLabel } from "./detail";
import { readProfiles, type Profile, type ProfilesList, type ProviderName } from "./model";
import { Dropdown } from "../ui/Dropdown";
import "./extpm.css";

const IDLE_CHOICES = [0, 5, 15, 30, 60, 240] as const;
const CACHE_CHOICES = [0, 60, 300, 600, 1800, 3600] as const;

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === "object" && e !== null && "message" in e ? String((e as { message: unknown }).message) : String(e));

/** The profiles file as the back end lists it, read again after every change notice. */
function useProfiles(api: Facade | undefined): [ProfilesList | null, () => void] {
  const [list, setList] = useState<ProfilesList | null>(null);
  const reload = useCallback(() => {
    api?.extpm.list().then((value) => setList(readProfiles(value)), () => undefined);
  }, [api]);
  useEffect(() => {
    if (!api) return;
    reload();
    return api.extpm.onChanged(() => reload());
  }, [api, reload]);
  return [list, reload];
}

type Run = (work: Promise<unknown>) => void;

/** A failure shown where its work was asked for; the list is read again after a success. */
function useRun(reload: () => void): [string | null, Run] {
  const [problem, setProblem] = useState<string | null>(null);
  const run = (work: Promise<unknown>) => {
    setProblem(null);
    work.then(() => reload(), (e: unknown) => setProblem(errorText(e)));
  };
  return [problem, run];
}

/** The profiles row: each profile with its program, state, sign-in, unlock and lock; and a new profile. */
export function ExtPmProfilesSection() {
  const { t } = useI18n();
  const api = useFrameStore().api;
  const [list, reload] = useProfiles(api);
  const [provider, setProvider] = useState<ProviderName>("bitwarden");
  const [name, setName] = useState("");
  const [problem, run] = useRun(reload);
  return (
    <SettingsSection category="extpm" groupKey="settings.group.profiles">
      <SettingRow id="extpm.profiles">
        <div className="extpm-profiles">
          {list?.profiles.length === 0 && <p className="extpm-empty">{t("extpm.pane.none")}</p>}
          {list?.profiles.map((p) => <ProfileRow key={p.id} profile={p} reload={reload} />)}
          <div className="extpm-add">
            <Dropdown aria-label={t("extpm.pane.provider")} value={provider} onChange={(v) => setProvider(v === "1password" ? "1password" : "bitwarden")} options={[
              { value: "bitwarden", label: t("extpm.provider.bitwarden") },
              { value: "1password", label: t("extpm.provider.onePassword") },
            ]} />
            <input aria-label={t("extpm.pane.name")} placeholder={t("extpm.pane.name")} value={name} onChange={(e) => setName(e.target.value)} />
            <button type="button" className="button" disabled={!api || name.trim() === ""}
              onClick={() => {
                if (!api) return;
                run(api.extpm.saveProfile({ provider, name }));
                setName("");
              }}>
              {t("extpm.pane.add")}
            </button>
          </div>
          {problem && <p className="extpm-error" role="alert">{problem}</p>}
        </div>
      </SettingRow>
    </SettingsSection>
  );
}

function ProfileRow(props: { readonly profile: Profile; readonly reload: () => void }) {
  const { profile: p } = props;
  const { t } = useI18n();
  const [problem, run] = useRun(props.reload);
  const api = useFrameStore().api;
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const state = p.status?.state ?? "noCli";
  if (!api) return null;
  const answerOf = (work: Promise<{ ok: boolean; message?: unknown }>) =>
    work.then((r) => {
      if (!r.ok) throw new Error(String(r.message ?? ""));
    });
  const login = () => {
    run(answerOf(api.extpm.login(p.id, { email, password }) as Promise<{ ok: boolean }>));
    setPassword("");
  };
  const unlock = () => {
    run(answerOf(api.extpm.unlock(p.id, password === "" ? null : password) as Promise<{ ok: boolean }>));
    setPassword("");
  };
  return (
    <div className="extpm-profile" data-profile={p.id}>
      <div className="extpm-profile-head">
        <strong>{p.name}</strong>
        <span className="badge">{providerLabel(t, p.provider)}</span>
        <span className="extpm-state" data-state={state}>{t(`extpm.state.${state}`)}</span>
        {p.status?.version && <span className="extpm-version">{p.status.version}</span>}
      </div>
      <div className="extpm-profile-program">
        <span className="extpm-mono">{p.cliPath ?? t("extpm.pane.noProgram")}</span>
        <button type="button" className="button" disabled={p.status?.cliPathLocked === true}
          onClick={() => run(api.extpm.chooseCli(p.id))}>{t("extpm.pane.program")}</button>
        <button type="button" className="button" onClick={() => run(api.extpm.removeProfile(p.id))}>{t("common.action.delete")}</button>
      </div>
      <ProfileStateDetail profile={p} />
      {p.provider === "1password" && ["loggedOut", "locked", "unlocked"].includes(state) && (
        <ProfileAccount api={api} profile={p} onChoose={(account) => run(saveAccount(api, p, account))} />
      )}
      {(state === "noCli" || state === "notInstalled") && p.status?.cliPathLocked !== true && <FoundPrograms api={api} provider={p.provider} />}
      {state === "loggedOut" && p.provider === "bitwarden" && (
        <div className="extpm-profile-login">
          <label className="field">
            <span>{t("extpm.pane.email")}</span>
            <input type="email" autoComplete="off" value={email} onChange={(e) => setEmail(e.target.value)} />
          </label>
          <PasswordField label={t("extpm.unlock.masterLabel")} value={password} onChange={setPassword} onEnter={() => password !== "" && login()} />
          <button type="button" className="button" disabled={password === ""} onClick={login}>{t("extpm.pane.login")}</button>
        </div>
      )}
      {state === "locked" && (
        <div className="extpm-profile-unlock">
          <PasswordField label={t("extpm.unlock.masterLabel")} value={password} onChange={setPassword} onEnter={unlock} />
          <button type="button" className="button" onClick={unlock}>{t("extpm.unlock.unlock")}</button>
        </div>
      )}
      {state === "unlocked" && (
        <button type="button" className="button" onClick={() => run(api.extpm.lock(p.id))}>{t("extpm.pane.lock")}</button>
      )}
      {problem && <p className="extpm-error" role="alert">{problem}</p>}
    </div>
  );
}

/** The 1Password account of the profile, listed again whenever the profile's state changes. */
function ProfileAccount({ api, profile, onChoose }: { readonly api: Facade; readonly profile: Profile; readonly onChoose: (account: string) => void }) {
  const { accounts, problem } = useAccounts(api, profile.id, `${profile.status?.state}:${profile.account}`);
  return <AccountSelect accounts={accounts} value={profile.account} problem={problem} onChange={onChoose} />;
}

/** The manager's programs found on this computer; "Choose program…" starts in the first one's folder. */
function FoundPrograms({ api, provider }: { readonly api: Facade; readonly provider: ProviderName }) {
  const { t } = useI18n();
  const [found, setFound] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    api.extpm.detectCli(provider).then(
      (paths) => live && setFound(Array.isArray(paths) ? paths.filter((x): x is string => typeof x === "string") : []),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [api, provider]);
  if (found.length === 0) return null;
  return (
    <p className="extpm-hint">
      {t("extpm.pane.found")} {found.map((path) => <code key={path} className="extpm-mono extpm-found">{path}</code>)}
    </p>
  );
}

/** Idle lock, cache time and locking with the vault, kept in the profiles file. */
export function ExtPmOptionsSection() {
  const { t } = useI18n();
  const api = useFrameStore().api;
  const [list, reload] = useProfiles(api);
  if (!list || !api) return null;
  const store = (patch: Partial<Pick<ProfilesList, "idleLockMinutes" | "cacheSeconds" | "lockWithVault">>) => {
    const next = { idleLockMinutes: list.idleLockMinutes, cacheSeconds: list.cacheSeconds, lockWithVault: list.lockWithVault, ...patch };
    api.extpm.setOptions(next).then(() => reload(), () => reload());
  };
  const idle = IDLE_CHOICES.includes(list.idleLockMinutes as (typeof IDLE_CHOICES)[number]) ? [...IDLE_CHOICES] : [...IDLE_CHOICES, list.idleLockMinutes];
  const cache = [...CACHE_CHOICES, list.cacheSeconds].filter((s, i, all) => s <= list.cacheMaxSeconds && all.indexOf(s) === i);
  return (
    <SettingsSection category="extpm" groupKey="settings.group.lockAndKeep">
      <SettingRow id="extpm.idleLock">
        <Select label={t("settings.extpm.idleLockLabel")} value={String(list.idleLockMinutes)}
          choices={idle.map((m) => ({ value: String(m), label: m === 0 ? t("extpm.pane.never") : t("extpm.pane.minutes", { n: m }) }))}
          onChange={(v) => store({ idleLockMinutes: Number(v) })} />
      </SettingRow>
      <SettingRow id="extpm.cache">
        <Select label={t("settings.extpm.cacheLabel")} value={String(list.cacheSeconds)}
          choices={cache.map((s) => ({ value: String(s), label: s === 0 ? t("extpm.pane.noCache") : t("extpm.pane.seconds", { n: s }) }))}
          onChange={(v) => store({ cacheSeconds: Number(v) })} />
      </SettingRow>
      <SettingRow id="extpm.lockWithVault">
        <Switch label={t("settings.extpm.lockWithVaultLabel")} checked={list.lockWithVault} onChange={(on) => store({ lockWithVault: on })} />
      </SettingRow>
    </SettingsSection>
  );
}
