import { useCallback, useEffect, useState } from "react";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { PasswordField } from "../vault/fields";
import { PROGRAMS, ProfileStateDetail, providerLabel } from "./detail";
import { readItems, readProfiles, refOf, type ItemSummary, type Profile } from "./model";
import { Dialog } from "../ui/Dialog";
import { Dropdown } from "../ui/Dropdown";
import "./extpm.css";

const SEARCH_DELAY_MS = 250;

const messageOf = (e: unknown) =>
  typeof e === "object" && e !== null && "message" in e ? String((e as { message: unknown }).message) : String(e);
const codeOf = (e: unknown) => (typeof e === "object" && e !== null && "code" in e ? (e as { code: unknown }).code : undefined);

/** Picks an item of an open password manager; the answer is the link to store. */
export function ItemPicker(props: {
  readonly api: Facade;
  readonly onPick: (ref: Record<string, unknown>) => void;
  readonly onClose: () => void;
}) {
  const { t } = useI18n();
  const { api } = props;
  const [profiles, setProfiles] = useState<readonly Profile[]>([]);
  const [profileId, setProfileId] = useState("");
  const [query, setQuery] = useState("");
  const [items, setItems] = useState<readonly ItemSummary[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);

  const reload = useCallback(() => {
    api.extpm.list().then((value) => {
      const list = readProfiles(value).profiles;
      setProfiles(list);
      setProfileId((id) => id || (list.find((p) => p.status?.state === "unlocked") ?? list[0])?.id || "");
    }, () => undefined);
  }, [api]);
  useEffect(() => {
    reload();
    return api.extpm.onChanged(() => reload());
  }, [api, reload]);

  const profile = profiles.find((p) => p.id === profileId);
  // Only an open profile has items to show; any other state says why and what to do.
  const open = profile?.status?.state === "unlocked";

  useEffect(() => {
    setItems([]);
    setProblem(null);
    if (!open) return;
    let gone = false;
    const timer = window.setTimeout(() => {
      api.extpm.search(profileId, query).then(
        (value) => {
          if (gone) return;
          setItems(readItems(value));
        },
        (e: unknown) => {
          if (gone) return;
          setProblem(messageOf(e));
          // Locked since the list was read: the list brings the unlock back.
          if (codeOf(e) === "locked" || codeOf(e) === "needLogin") reload();
        },
      );
    }, SEARCH_DELAY_MS);
    return () => {
      gone = true;
      window.clearTimeout(timer);
    };
  }, [api, profileId, query, open, reload]);

  const item = open ? items.find((i) => i.id === chosen) : undefined;
  return (
    <Dialog
      title={t("extpm.picker.title")}
      onClose={props.onClose}
      buttons={[
        { id: "link", label: t("extpm.picker.link"), style: "primary", disabled: !item },
        { id: "cancel", label: t("common.action.cancel") },
      ]}
      onButton={(id) => (id === "link" && item ? props.onPick(refOf(profileId, item)) : props.onClose())}
    >
      <div className="extpm-picker">
        <Dropdown aria-label={t("extpm.picker.profile")} value={profileId} onChange={setProfileId}
          options={profiles.map((p) => ({ value: p.id, label: p.name }))} />
        {profiles.length === 0 && <p className="extpm-empty">{t("extpm.pane.none")}</p>}
        {profile && !open && <ClosedProfile api={api} profile={profile} reload={reload} />}
        {open && (
          <>
            <input aria-label={t("extpm.picker.search")} placeholder={t("extpm.picker.search")} value={query} onChange={(e) => setQuery(e.target.value)} />
            {problem && <p className="extpm-error" role="alert">{problem}</p>}
            <ul className="extpm-items" role="listbox" aria-label={t("extpm.picker.items")}>
              {items.map((i) => (
                <li key={i.id} role="option" aria-selected={i.id === chosen} className={i.id === chosen ? "selected" : undefined}
                  onClick={() => setChosen(i.id)} onDoubleClick={() => props.onPick(refOf(profileId, i))}>
                  <span>{i.name}</span>
                  {i.username && <span className="extpm-mono">{i.username}</span>}
                  {i.vaultName && <span className="badge">{i.vaultName}</span>}
                </li>
              ))}
            </ul>
          </>
        )}
      </div>
    </Dialog>
  );
}

/** A profile that is not open: why, and the way on (unlocking it here when it is only locked). */
function ClosedProfile(props: { readonly api: Facade; readonly profile: Profile; readonly reload: () => void }) {
  const { t } = useI18n();
  const { api, profile: p } = props;
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const state = p.status?.state ?? "noCli";
  const provider = providerLabel(t, p.provider);

  if (state === "locked") {
    // 1Password asks for its own sign-in: nothing is typed here.
    const typed = p.provider === "bitwarden";
    const unlock = () => {
      if (busy || (typed && password === "")) return;
      setBusy(true);
      setProblem(null);
      void api.extpm.unlock(p.id, typed ? password : null).then((r) => {
        setBusy(false);
        if (r.ok) props.reload();
        else setProblem(r.message);
      });
      setPassword("");
    };
    return (
      <div className="extpm-picker-closed" role="group" aria-label={t("extpm.state.locked")}>
        <p>{t(typed ? "extpm.picker.locked" : "extpm.picker.lockedSignIn", { provider, profile: p.name })}</p>
        <div className="extpm-profile-unlock">
          {typed && <PasswordField label={t("extpm.unlock.masterLabel")} value={password} onChange={setPassword} onEnter={unlock} />}
          <button type="button" className="button" disabled={busy || (typed && password === "")} onClick={unlock}>
            {t("extpm.unlock.unlock")}
          </button>
        </div>
        {problem && <p className="extpm-error" role="alert">{problem}</p>}
      </div>
    );
  }
  return (
    <div className="extpm-picker-closed" role="group" aria-label={t(`extpm.state.${state}`)}>
      <p>{t("extpm.picker.unusable", { provider, profile: p.name, state: t(`extpm.state.${state}`) })}</p>
      <ProfileStateDetail profile={p} />
      {state === "loggedOut" && <p className="extpm-hint">{t("extpm.picker.signIn")}</p>}
      {state === "tooOld" && <p className="extpm-hint">{t("extpm.picker.update", { program: PROGRAMS[p.provider] })}</p>}
    </div>
  );
}
