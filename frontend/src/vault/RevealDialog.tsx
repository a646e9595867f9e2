import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import type { PolicySnapshot } from "../settings/edit";
import { Dialog } from "../ui/Dialog";
import { ErrorText, PasswordField, useContentProtection } from "./fields";
import { ForgotPassword } from "./ForgotPassword";
import { MASKED_SECRET, SECRET_VISIBLE_SECONDS, secretNoun, type AccountSummary, type VaultStatus } from "./model";
import "./vault.css";

export interface RevealDialogProps {
  readonly api: Facade;
  readonly account: AccountSummary;
  readonly action: "show" | "copy";
  /** Takes the shown secret instead of this dialog showing it. */
  readonly onSecret?: (secret: string) => void;
  readonly status?: VaultStatus | null;
  readonly policy?: PolicySnapshot | null;
  readonly onImport?: () => void;
  /** Makes the opener ask for the vault status again. */
  readonly onRefresh: () => void;
  readonly onClose: () => void;
}

/** Counts down from the given seconds once a second and calls `onEnd` at 0. */
export function useCountdown(seconds: number, onEnd: () => void): number {
  const [left, setLeft] = useState(seconds);
  const end = useRef(onEnd);
  end.current = onEnd;
  useEffect(() => {
    const id = setInterval(() => setLeft((n) => n - 1), 1000);
    return () => clearInterval(id);
  }, []);
  useEffect(() => {
    if (left === 0) end.current();
  }, [left]);
  return Math.max(0, left);
}

/** Calls `onBlur` when the window loses the focus. */
export function useWindowBlur(onBlur: () => void): void {
  useEffect(() => {
    window.addEventListener("blur", onBlur);
    return () => window.removeEventListener("blur", onBlur);
  }, [onBlur]);
}

function ShownView({ api, secret, title, onClose }: { api: Facade; secret: string; title: string; onClose: () => void }) {
  const { t } = useI18n();
  const [plain, setPlain] = useState(false);
  useContentProtection(api);
  useWindowBlur(onClose);
  const left = useCountdown(SECRET_VISIBLE_SECONDS, onClose);
  return (
    <Dialog title={title} size="small" onClose={onClose} buttons={[{ id: "close", label: t("common.action.close") }]} onButton={onClose}>
      <div className="vault-row">
        <code className="vault-secret" data-secret="">{plain ? secret : MASKED_SECRET}</code>
        <button type="button" className="button" onClick={() => setPlain((p) => !p)}>
          {t(plain ? "vault.vaultMaster.hide" : "vault.vaultMaster.show")}
        </button>
      </div>
      <p className="vault-note">{t("vault.vaultMaster.autoCloseNote", { seconds: left })}</p>
    </Dialog>
  );
}

function CopiedView({ title, label, onClose }: { title: string; label: string; onClose: () => void }) {
  const { t } = useI18n();
  useCountdown(SECRET_VISIBLE_SECONDS, onClose);
  return (
    <Dialog title={title} size="small" onClose={onClose} buttons={[{ id: "close", label: t("common.action.close") }]} onButton={onClose}>
      <p>{t("vault.vaultMaster.copiedNote", { label, seconds: SECRET_VISIBLE_SECONDS })}</p>
    </Dialog>
  );
}

/** Shows or copies one account's secret after the master password is entered again. */
export function RevealDialog(props: RevealDialogProps) {
  const { api, account, action, onClose, onRefresh } = props;
  const { t } = useI18n();
  const label = secretNoun(account);
  const title = t(action === "show" ? "vault.vaultMaster.titleShow" : "vault.vaultMaster.titleCopy", { label, username: account.username });
  const [master, setMaster] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [view, setView] = useState<{ kind: "shown"; secret: string } | { kind: "copied" } | { kind: "forgot" } | null>(null);

  const submit = async () => {
    if (master === "") return;
    const typed = master;
    setMaster("");
    try {
      const result = (await api.vault.reveal({ id: account.id, master: typed, action })) as { secret?: unknown } | null;
      setError(null);
      const secret = typeof result?.secret === "string" ? result.secret : "";
      if (action === "copy") setView({ kind: "copied" });
      else if (props.onSecret) props.onSecret(secret);
      else setView({ kind: "shown", secret });
    } catch (e) {
      setError(displayError(e));
      onRefresh();
    }
  };

  if (view?.kind === "shown") return <ShownView api={api} secret={view.secret} title={title} onClose={onClose} />;
  if (view?.kind === "copied") return <CopiedView title={title} label={label} onClose={onClose} />;
  if (view?.kind === "forgot") {
    const ended = () => {
      onRefresh();
      onClose();
    };
    return (
      <ForgotPassword
        api={api}
        status={props.status ?? null}
        policy={props.policy ?? null}
        {...(props.onImport ? { onImport: props.onImport } : {})}
        onClose={() => setView(null)}
        onRecovered={ended}
        onReset={ended}
      />
    );
  }
  return (
    <Dialog
      title={title}
      size="small"
      onClose={onClose}
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "confirm", label: t("common.action.confirm"), style: "primary", disabled: master === "" },
      ]}
      onButton={(id) => (id === "confirm" ? void submit() : onClose())}
    >
      <p>{t(action === "show" ? "vault.vaultMaster.reenterShow" : "vault.vaultMaster.reenterCopy", { label })}</p>
      <PasswordField label={t("common.prompts.masterPassword")} value={master} onChange={setMaster} onEnter={() => void submit()} autoFocus />
      <button type="button" className="vault-link" onClick={() => setView({ kind: "forgot" })}>{t("vault.vaultForgot.forgotLink")}</button>
      <ErrorText text={error} />
    </Dialog>
  );
}
