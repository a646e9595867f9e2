import { useEffect, useState, useSyncExternalStore } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import { promptsWaiting } from "../prompts/waiting";
import { Dialog } from "../ui/Dialog";
import { PasswordField } from "../vault/fields";
import type { Facade } from "../ipc/facade";
import { AccountSelect, errorText, mustChoose, saveAccount, useAccounts } from "./AccountChoice";
import { providerLabel } from "./detail";
import {
  addWritePrompt, liveWritePrompts, readProfiles, readUnlockPrompt, readWritePrompt, readWriteResult, WRITE_PROMPT_MS,
  type Profile, type UnlockPrompt, type WritePrompt,
} from "./model";
import "./extpm.css";
import "../prompts/prompts.css";

/**
 * The password-manager questions of this window: the unlock prompt of a
 * connection (a dialog) and, while none waits, the offer to write a typed
 * password back (a strip); the write's result is a toast.
 */
export function ExtPmPrompts() {
  const frame = useFrameStore();
  const api = frame.api;
  const { t } = useI18n();
  const [unlocks, setUnlocks] = useState<readonly UnlockPrompt[]>([]);
  const [writes, setWrites] = useState<readonly WritePrompt[]>([]);
  const othersWaiting = useSyncExternalStore(promptsWaiting.subscribe, promptsWaiting.get);

  useEffect(() => {
    if (!api) return;
    const stops = [
      api.ssh.onExtpmPrompt((payload: unknown) => {
        const q = readUnlockPrompt(payload);
        if (!q) return;
        if ("withdrawn" in q) setUnlocks((list) => list.filter((p) => p.requestId !== q.withdrawn));
        else setUnlocks((list) => [...list.filter((p) => p.requestId !== q.requestId), q]);
      }),
      api.extpm.onWritePrompt((payload: unknown) => {
        const q = readWritePrompt(payload, Date.now());
        if (!q) return;
        setWrites((list) => addWritePrompt(liveWritePrompts(list, Date.now()), q));
        window.setTimeout(() => setWrites((list) => liveWritePrompts(list, Date.now())), WRITE_PROMPT_MS);
      }),
      api.extpm.onWriteResult((payload: unknown) => {
        const r = readWriteResult(payload);
        if (r) frame.toast({ tone: r.ok ? "success" : "warn", text: r.message, duration: r.ok ? 4000 : 8000 });
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [api, frame]);

  if (!api) return null;
  const unlock = unlocks[0];
  if (unlock) {
    return (
      <UnlockDialog
        key={unlock.requestId}
        api={api}
        prompt={unlock}
        onAnswer={(answer) => {
          api.ssh.answerExtpm(unlock.requestId, answer);
          setUnlocks((list) => list.filter((p) => p.requestId !== unlock.requestId));
        }}
      />
    );
  }
  const write = writes[0];
  // Connection questions and the vault's save offer go first.
  if (!write || othersWaiting) return null;
  const answer = (word: "save" | "once" | "never") => {
    api.extpm.answerWrite(write.requestId, { answer: word });
    setWrites((list) => list.filter((p) => p.requestId !== write.requestId));
  };
  return (
    <div className="prompt-save-strip extpm-write-strip" role="status">
      <span>{t("vault.extpmWriteStrip.ask", { server: write.serverName, profile: write.profileName, item: write.itemName })}</span>
      <span className="prompt-save-buttons">
        <button type="button" className="button button-primary" onClick={() => answer("save")}>{t("vault.extpmWriteStrip.save")}</button>
        <button type="button" className="button" onClick={() => answer("once")}>{t("vault.extpmWriteStrip.once")}</button>
        <button type="button" className="button" onClick={() => answer("never")}>{t("vault.extpmWriteStrip.never")}</button>
      </span>
    </div>
  );
}

/** The account a 1Password profile must name when its tool is signed in to several and none is chosen yet. */
interface AccountPick {
  readonly ready: boolean;
  readonly account: string | null;
  readonly profile: Profile | null;
}

function PromptAccount({ api, profileId, onPick }: { readonly api: Facade; readonly profileId: string; readonly onPick: (pick: AccountPick) => void }) {
  const [profile, setProfile] = useState<Profile | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const { accounts, problem } = useAccounts(api, profileId);
  useEffect(() => {
    let live = true;
    api.extpm.list().then((value) => live && setProfile(readProfiles(value).profiles.find((p) => p.id === profileId) ?? null), () => undefined);
    return () => {
      live = false;
    };
  }, [api, profileId]);
  const value = chosen ?? profile?.account ?? null;
  useEffect(() => onPick({ ready: !mustChoose(accounts, value), account: value, profile }), [profile, accounts, value]);
  return <AccountSelect accounts={accounts} value={value} problem={problem} onChange={setChosen} />;
}

function UnlockDialog(props: { readonly api: Facade; readonly prompt: UnlockPrompt; readonly onAnswer: (answer: Record<string, unknown>) => void }) {
  const { api, prompt: q, onAnswer } = props;
  const { t } = useI18n();
  const [password, setPassword] = useState("");
  const [pick, setPick] = useState<AccountPick>({ ready: true, account: null, profile: null });
  const [saveProblem, setSaveProblem] = useState<string | null>(null);
  const provider = providerLabel(t, q.provider);
  // 1Password asks for its own sign-in: there is no password to type here,
  // but the account must be known before the tool is asked.
  const typed = q.provider === "bitwarden";
  const ready = typed ? password !== "" : pick.ready;
  const unlock = () => {
    if (typed) return onAnswer({ answer: "unlock", password });
    const { account, profile } = pick;
    if (account === null || profile === null || account === profile.account) return onAnswer({ answer: "unlock" });
    // The profile keeps the choice first: the unlock that follows runs with it.
    saveAccount(api, profile, account).then(
      () => onAnswer({ answer: "unlock" }),
      (e: unknown) => setSaveProblem(errorText(e)),
    );
  };
  const lead = q.reason === "needLogin" ? (q.manualAllowed ? "extpm.unlock.needLogin" : "extpm.unlock.needLoginOnly")
    : typed ? "extpm.unlock.locked" : "extpm.unlock.lockedSignIn";
  return (
    <Dialog
      title={t("extpm.unlock.title", { profile: q.profileName })}
      size="small"
      onClose={() => onAnswer({ answer: "cancel" })}
      buttons={[
        { id: "unlock", label: t("extpm.unlock.unlock"), style: "primary", disabled: !ready },
        ...(q.manualAllowed ? [{ id: "manual", label: t("extpm.unlock.manual") }] : []),
        { id: "cancel", label: t("common.action.cancel") },
      ]}
      initialFocus={typed ? undefined : "unlock"}
      onButton={(id) => (id === "unlock" ? unlock() : onAnswer({ answer: id }))}
    >
      <p>{t(lead, { provider, profile: q.profileName })}</p>
      {q.badPassword && <p className="extpm-error" role="alert">{t("extpm.unlock.badPassword")}</p>}
      {!typed && <PromptAccount api={api} profileId={q.profileId} onPick={setPick} />}
      {saveProblem && <p className="extpm-error" role="alert">{saveProblem}</p>}
      {typed && (
        <PasswordField label={t("extpm.unlock.masterLabel")} value={password} onChange={setPassword}
          onEnter={() => ready && unlock()} />
      )}
    </Dialog>
  );
}
