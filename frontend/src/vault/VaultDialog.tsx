import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useI18n } from "../i18n";
import type { ServerTree } from "../frame/catalogue";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { ItemPicker } from "../extpm/ItemPicker";
import { readProfiles } from "../extpm/model";
import { LazyKeyManager } from "../keys/lazy";
import type { OpenSession } from "../keys/model";
import { section, withMember, type PolicySnapshot, type Settings } from "../settings/edit";
import { readText, StorageKeys, writeText } from "../storage/local";
import { ContextMenu, type MenuEntry } from "../ui/ContextMenu";
import { Dialog } from "../ui/Dialog";
import { useFocusHandOn } from "../ui/focusHandOn";
import { AccountEditor } from "./AccountEditor";
import { AccountTable } from "./AccountTable";
import { backendName, confirmationList, filterRows, groupPaths, joinRows, NO_SERVER, sortRows, type AccountRow, type Column } from "./accounts";
import { ErrorText, PasswordField } from "./fields";
import { ForgotPassword } from "./ForgotPassword";
import { MasterPasswordDialog } from "./MasterPasswordDialog";
import {
  hasStoredSecret, hasUsableRecovery, isLinked, isLocked, mayRecoverySkip, needsRequiredRecovery, portabilityAllows, readAccounts,
  recoveryPolicyOf, revealAvailability, rowRevealAvailability, secretNoun, showsRecoveryReminder, type AccountSummary, type VaultStatus,
} from "./model";
import { RecoveryCreate } from "./RecoveryCreate";
import { RecoveryManage, RotateKeyDialog } from "./RecoveryManage";
import { ResetDialog } from "./ResetDialog";
import { RevealDialog } from "./RevealDialog";
import { Dropdown } from "../ui/Dropdown";
import "./vault.css";

export interface VaultDialogProps {
  readonly api: Facade;
  readonly status: VaultStatus | null;
  /** Changes when the window asks the dialog to load the accounts again. */
  readonly reloadSeq?: number;
  readonly tree: ServerTree;
  readonly settings: Settings | null;
  readonly policy: PolicySnapshot | null;
  /** Hands a new status to the window. */
  readonly onStatus: (status: unknown) => void;
  readonly onSaveSettings: (next: Settings) => Promise<void>;
  /** The vault was locked from here: the window closes the dialog and says so. */
  readonly onLocked: () => void;
  readonly onClose: () => void;
  readonly onConnect?: (serverId: string) => void;
  /** Exports the given accounts, or all of them. */
  readonly onExport?: (ids?: readonly string[]) => void;
  readonly onImport?: () => void;
  /** The window's connected SSH sessions, through which public keys can be installed. */
  readonly sessions?: readonly OpenSession[];
  /**
   * Opens on the key manager, for a caller that came to add a key (for the
   * given server and user, when known); closing the manager then closes the
   * dialog, back to that caller.
   */
  readonly startWithKeys?: boolean | { readonly serverId: string; readonly username: string };
  /** Whether this window can open the password-manager settings, where profiles are added. */
  readonly canOpenExtpmSettings?: boolean;
}

/** The reminder band hidden with "Later" stays hidden for the rest of the page's life. */
let reminderLater = false;

type Sub =
  | { kind: "master" }
  | { kind: "reset" }
  | { kind: "recoveryCreate" }
  | { kind: "manage" }
  | { kind: "rotate" }
  | { kind: "forgot" }
  | { kind: "keys" }
  | { kind: "reveal"; account: AccountSummary; action: "show" | "copy" };

/** The vault's accounts and its vault-wide actions; an unlock form while it is locked. */
export function VaultDialog(props: VaultDialogProps) {
  const { api, status, tree, policy, onStatus } = props;
  const { t } = useI18n();
  const [accounts, setAccounts] = useState<AccountSummary[]>([]);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [sort, setSort] = useState<{ column: Column; ascending: boolean }>({ column: "server", ascending: true });
  // Deleting or erasing leaves its button disabled under the keyboard: the list's search field takes it over.
  const handOn = useFocusHandOn();
  const listSearch = useRef<HTMLInputElement>(null);
  const [search, setSearch] = useState("");
  const [group, setGroup] = useState("");
  const [editing, setEditing] = useState<AccountSummary | "new" | null>(null);
  const [confirm, setConfirm] = useState<"delete" | "clear" | null>(null);
  const [inline, setInline] = useState<{ id: string; secret: string } | null>(null);
  const [sub, setSub] = useState<Sub | null>(props.startWithKeys ? { kind: "keys" } : null);
  const [picking, setPicking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [password, setPassword] = useState("");
  const [menu, setMenu] = useState<{ x: number; y: number; entries: MenuEntry[] } | null>(null);
  const [weakDismissed, setWeakDismissed] = useState(() => readText(StorageKeys.weakStorageWarned) === "1");
  const [later, setLater] = useState(reminderLater);
  const requiredAsked = useRef(false);
  const locked = isLocked(status);
  const vaultSection = section(props.settings, "vault");
  const policyRecovery = recoveryPolicyOf(status);
  const master = status?.masterPasswordEnabled === true;

  const load = useCallback(async (): Promise<boolean> => {
    try {
      setAccounts(readAccounts(await api.vault.list()));
      return true;
    } catch (e) {
      setError(displayError(e));
      return false;
    }
  }, [api]);

  useEffect(() => {
    void api.vault.status().then(onStatus, (e: unknown) => setError(displayError(e)));
    // Once, when the dialog opens.
  }, [api]);

  useEffect(() => {
    if (status && !locked) void load();
  }, [status !== null, locked, load, props.reloadSeq]);

  useEffect(() => {
    if (!requiredAsked.current && needsRequiredRecovery(status)) {
      requiredAsked.current = true;
      setSub({ kind: "recoveryCreate" });
    }
  }, [status]);

  useEffect(() => {
    if (locked) setInline(null);
  }, [locked]);

  const rows = useMemo(() => joinRows(accounts, tree.servers), [accounts, tree.servers]);
  const shown = useMemo(() => sortRows(filterRows(rows, search, group, tree), sort.column, sort.ascending), [rows, search, group, tree, sort]);
  const chosen = shown.filter((r) => selected.has(r.account.id));
  const chosenAccounts = chosen.map((r) => r.account);
  const reveal = revealAvailability(status, policy, chosenAccounts);

  // A backup's import comes to the front in a tab of its own: the dialog
  // steps aside for it, as the unlock prompt and the settings do.
  const importBackup = props.onImport
    ? () => {
        props.onClose();
        props.onImport?.();
      }
    : undefined;
  const refreshStatus = () => void api.vault.status().then(onStatus, () => undefined);
  const reportAndReload = (value: unknown) => {
    onStatus(value);
    void load();
  };

  // The forgotten-password flow outlives the locked form it starts from: a
  // recovery or a reset opens the vault before the flow shows its last view.
  if (sub?.kind === "forgot") {
    return (
      <ForgotPassword
        api={api}
        status={status}
        policy={policy}
        {...(importBackup ? { onImport: importBackup } : {})}
        onClose={() => setSub(null)}
        onRecovered={(s) => {
          setSub(null);
          onStatus(s);
          setInfo(t("vault.vaultDialog.recoveredInfo"));
        }}
        onReset={(s) => {
          setSub(null);
          reportAndReload(s);
          setInfo(t("vault.vaultDialog.resetInfo"));
        }}
      />
    );
  }
  // ---- locked form ----
  if (locked && status) {
    const unlock = async () => {
      if (password === "") return;
      try {
        const next = await api.vault.unlock(password);
        setPassword("");
        setError(null);
        onStatus(next);
      } catch (e) {
        setError(displayError(e));
      }
    };
    return (
      <Dialog
        title={t("vault.vaultDialog.title")}
        size="small"
        onClose={props.onClose}
        buttons={[
          { id: "close", label: t("common.action.close") },
          { id: "unlock", label: t("common.prompts.vaultUnlockButton"), style: "primary", disabled: password === "" },
        ]}
        onButton={(id) => (id === "unlock" ? void unlock() : props.onClose())}
      >
        <p>{t("vault.vaultDialog.lockedNote")}</p>
        <PasswordField label={t("common.prompts.masterPassword")} value={password} onChange={setPassword} onEnter={() => void unlock()} autoFocus />
        <button type="button" className="vault-link" onClick={() => setSub({ kind: "forgot" })}>{t("vault.vaultForgot.forgotLink")}</button>
        <ErrorText text={error} />
      </Dialog>
    );
  }

  // ---- actions ----
  const select = (ids: Iterable<string>) => setSelected(new Set(ids));
  const clickRow = (row: AccountRow, event: React.MouseEvent) => {
    const id = row.account.id;
    if (event.ctrlKey || event.metaKey) {
      const next = new Set(selected);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      select(next);
    } else select([id]);
  };
  const askReveal = (account: AccountSummary, action: "show" | "copy") => {
    if (action === "show" && inline?.id === account.id) {
      setInline(null);
      return;
    }
    setSub({ kind: "reveal", account, action });
  };
  const runEach = async (targets: readonly AccountSummary[], run: (a: AccountSummary) => Promise<unknown>, infoKey: string) => {
    setError(null);
    for (const target of targets) {
      try {
        await run(target);
      } catch (e) {
        setError(displayError(e));
        return;
      }
    }
    if (await load()) setInfo(t(infoKey, { count: targets.length }));
  };
  const doConfirm = async () => {
    const kind = confirm;
    setConfirm(null);
    handOn(() => listSearch.current);
    if (kind === "delete") {
      const ids = chosenAccounts.map((a) => a.id);
      try {
        await api.vault.remove(ids);
        select([]);
        if (await load()) setInfo(t("vault.vaultDialog.deletedInfo", { count: ids.length }));
      } catch (e) {
        setError(displayError(e));
      }
    } else if (kind === "clear") {
      await runEach(chosenAccounts.filter(hasStoredSecret), (a) => api.vault.clearSecret(a.id), "vault.vaultDialog.clearedInfo");
    }
  };
  const lock = async () => {
    try {
      onStatus(await api.vault.lock());
      props.onLocked();
    } catch (e) {
      setError(displayError(e));
    }
  };
  const saveVaultSetting = async (key: string, value: unknown) => {
    if (!props.settings) return;
    try {
      await props.onSaveSettings(withMember(props.settings, "vault", key, value));
    } catch (e) {
      setError(displayError(e));
    }
  };
  const rowMenu = (row: AccountRow, event: React.MouseEvent) => {
    event.preventDefault();
    if (!selected.has(row.account.id)) select([row.account.id]);
    const account = row.account;
    const rowReveal = rowRevealAvailability(status, policy, account);
    const noun = secretNoun(account);
    const entries: MenuEntry[] = [
      { label: t("common.action.edit"), run: () => setEditing(account) },
      ...(row.server && props.onConnect
        ? [{ label: t("vault.vaultDialog.connectWithAccount"), run: () => props.onConnect?.(row.server!.id) }]
        : []),
      ...(rowReveal.visible
        ? [
            { label: t("vault.vaultDialog.showSecretAria", { label: noun }), disabled: !rowReveal.enabled, run: () => askReveal(account, "show") },
            { label: t("vault.vaultDialog.copySecretAria", { label: noun }), disabled: !rowReveal.enabled, run: () => askReveal(account, "copy") },
          ]
        : []),
      {
        label: t("common.action.delete"),
        run: () => {
          select([account.id]);
          setConfirm("delete");
        },
      },
    ];
    setMenu({ x: event.clientX, y: event.clientY, entries });
  };

  // ---- notices ----
  const weak = status?.osStorageWeak === true && !master;
  const reminder = showsRecoveryReminder(status, vaultSection.recoveryNoticeDismissed === true) && !later;
  const exportAllowed = portabilityAllows(policy, "vaultExport");
  const policyText = typeof policy?.message === "string" && policy.message !== "" ? policy.message : t("vault.vaultDialog.policyBlocked");
  const anyStored = chosenAccounts.some(hasStoredSecret);
  const anyLinked = chosenAccounts.some(isLinked);
  const linkable = chosenAccounts.length === 1 && chosenAccounts[0]?.kind !== "key";
  // Without profiles the picker has nothing to offer; say where to add one when this window cannot go there.
  const startLink = async () => {
    setError(null);
    if (!props.canOpenExtpmSettings) {
      const profiles = await api.extpm.list().then((value) => readProfiles(value).profiles, () => null);
      if (profiles !== null && profiles.length === 0) {
        setError(t("vault.vaultDialog.noExternalProfile"));
        return;
      }
    }
    setPicking(true);
  };
  const list = confirmationList(confirm === "clear" ? chosen.filter((r) => hasStoredSecret(r.account)) : chosen);

  // Opened for the keys alone, the vault's own list stays closed under them.
  const keysAlone = props.startWithKeys !== undefined && props.startWithKeys !== false && sub?.kind === "keys";
  return (
    <>
      {!keysAlone && <Dialog title={t("vault.vaultDialog.title")} size="large" onClose={props.onClose} className="vault-dialog">
        {weak && !weakDismissed && (
          <div className="vault-band" role="note">
            <span>{t("vault.vaultDialog.osWeakWarning")}</span>
            <button
              type="button"
              className="dialog-close"
              aria-label={t("common.action.close")}
              onClick={() => {
                writeText(StorageKeys.weakStorageWarned, "1");
                setWeakDismissed(true);
              }}
            >
              ×
            </button>
          </div>
        )}
        {(status?.needsMasterSetup === true || !master) && (
          <div className="vault-band" role="note">
            <span>{t(status?.needsMasterSetup === true ? "vault.vaultDialog.setMasterToUse" : "vault.vaultDialog.setMasterToSave")}</span>
            <button type="button" className="button" onClick={() => setSub({ kind: "master" })}>{t("vault.vaultDialog.setMaster")}</button>
          </div>
        )}
        {reminder && (
          <div className="vault-band" role="note">
            <span>{t("vault.vaultDialog.recoveryNotice")}</span>
            <button type="button" className="button" onClick={() => setSub({ kind: "recoveryCreate" })}>{t("vault.vaultDialog.create")}</button>
            <button
              type="button"
              className="button"
              onClick={() => {
                reminderLater = true;
                setLater(true);
              }}
            >
              {t("vault.vaultDialog.later")}
            </button>
            <button type="button" className="button" onClick={() => void saveVaultSetting("recoveryNoticeDismissed", true)}>
              {t("vault.vaultDialog.dontShowAgain")}
            </button>
          </div>
        )}
        {needsRequiredRecovery(status) && (
          <div className="vault-band" role="note">
            <span>{t("vault.vaultDialog.recoveryRequired")}</span>
            <button type="button" className="button" onClick={() => setSub({ kind: "recoveryCreate" })}>{t("vault.vaultDialog.createRecovery")}</button>
          </div>
        )}

        <div className="vault-toolbar">
          <input
            ref={listSearch}
            type="search"
            className="vault-search"
            aria-label={t("vault.vaultDialog.searchPlaceholder")}
            placeholder={t("vault.vaultDialog.searchPlaceholder")}
            data-tip={t("vault.vaultDialog.searchPlaceholder")}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <Dropdown aria-label={t("vault.vaultDialog.groupFilter")} value={group} onChange={setGroup} options={[
            { value: "", label: t("vault.vaultDialog.allGroups") },
            ...groupPaths(tree.groups).map((g) => ({ value: g.id, label: g.path })),
            { value: NO_SERVER, label: t("vault.vaultDialog.noServer") },
          ]} />
          <button type="button" className="button" onClick={() => setEditing("new")}>{t("common.action.add")}</button>
          <button type="button" className="button" disabled={chosen.length !== 1} onClick={() => setEditing(chosenAccounts[0]!)}>{t("common.action.edit")}</button>
          {reveal.visible && (
            <>
              <button type="button" className="button" disabled={!reveal.enabled} data-tip={reveal.hint} onClick={() => askReveal(chosenAccounts[0]!, "show")}>
                {t("vault.vaultDialog.showSecret")}
              </button>
              <button type="button" className="button" disabled={!reveal.enabled} data-tip={reveal.hint} onClick={() => askReveal(chosenAccounts[0]!, "copy")}>
                {t("common.action.copy")}
              </button>
            </>
          )}
          <button type="button" className="button" disabled={!anyStored} onClick={() => setConfirm("clear")}>{t("vault.vaultDialog.clearSecret")}</button>
          <button
            type="button"
            className="button"
            disabled={!linkable}
            data-tip={t(linkable ? "vault.vaultDialog.linkExternalTip" : "vault.vaultDialog.pickPasswordAccount")}
            onClick={() => void startLink()}
          >
            {t("vault.vaultDialog.linkExternal")}
          </button>
          <button
            type="button"
            className="button"
            disabled={!anyLinked}
            onClick={() => void runEach(chosenAccounts.filter(isLinked), (a) => api.vault.unlinkExternal(a.id), "vault.vaultDialog.unlinkedInfo")}
          >
            {t("vault.vaultDialog.unlinkAction")}
          </button>
          <button type="button" className="button" disabled={chosen.length === 0} onClick={() => setConfirm("delete")}>{t("common.action.delete")}</button>
          {props.onExport && (
            <button
              type="button"
              className="button"
              disabled={!exportAllowed || accounts.length === 0}
              data-tip={!exportAllowed ? policyText : t(chosen.length > 0 ? "vault.vaultDialog.exportSelectedTip" : "vault.vaultDialog.exportAllTip")}
              onClick={() => props.onExport?.(chosen.length > 0 ? chosenAccounts.map((a) => a.id) : undefined)}
            >
              {t("vault.vaultDialog.export")}
            </button>
          )}
          {importBackup && (
            <button
              type="button"
              className="button"
              disabled={!portabilityAllows(policy, "vaultImport")}
              data-tip={portabilityAllows(policy, "vaultImport") ? t("vault.vaultDialog.importTip") : policyText}
              onClick={importBackup}
            >
              {t("vault.vaultDialog.import")}
            </button>
          )}
        </div>

        <div className="vault-toolbar">
          <label className="vault-row">
            <input
              type="checkbox"
              role="switch"
              checked={vaultSection.offerSave !== false}
              onChange={(e) => void saveVaultSetting("offerSave", e.target.checked)}
            />
            {t("vault.vaultDialog.askToSave")}
          </label>
          <button type="button" className="button" onClick={() => setSub({ kind: "keys" })}>{t("vault.vaultDialog.manageKeys")}</button>
          {master && (policyRecovery !== "off" || status?.recovery) && (
            <button
              type="button"
              className="button"
              data-tip={t(status?.recovery ? "vault.vaultDialog.recoveryTip" : "vault.vaultDialog.recoveryMissingTip")}
              onClick={() => setSub({ kind: "manage" })}
            >
              {t("vault.vaultDialog.recovery")}
            </button>
          )}
          <button type="button" className="button" data-tip={t("vault.vaultDialog.resetTip")} onClick={() => setSub({ kind: "reset" })}>
            {t("vault.vaultDialog.reset")}
          </button>
          <button type="button" className="button" onClick={() => setSub({ kind: "master" })}>
            {t(master ? "vault.vaultDialog.changeMaster" : "vault.vaultDialog.setMaster")}
          </button>
          {master && (
            <button
              type="button"
              className="button"
              aria-haspopup="menu"
              onClick={(e) => {
                const r = e.currentTarget.getBoundingClientRect();
                setMenu({ x: r.left, y: r.bottom, entries: [{ label: t("vault.vaultDialog.rotateKey"), run: () => setSub({ kind: "rotate" }) }] });
              }}
            >
              {t("vault.vaultDialog.advanced")}
            </button>
          )}
          {master && <button type="button" className="button" onClick={() => void lock()}>{t("vault.vaultDialog.lock")}</button>}
        </div>

        {shown.length === 0 ? (
          <div className="empty-state">
            {accounts.length === 0 ? (
              <>
                <p>{t("vault.vaultDialog.emptyTitle")}</p>
                <p className="vault-note">{t("vault.vaultDialog.emptyHint")}</p>
              </>
            ) : (
              <p>{t("vault.vaultDialog.emptyFiltered")}</p>
            )}
          </div>
        ) : (
          <AccountTable
            api={api}
            rows={shown}
            sort={sort}
            onSort={(c) => setSort((s) => ({ column: c, ascending: s.column === c ? !s.ascending : true }))}
            selected={selected}
            status={status}
            policy={policy}
            inline={inline}
            onHideInline={() => setInline(null)}
            onRowClick={clickRow}
            onOpen={setEditing}
            onMenu={rowMenu}
            onReveal={(account) => askReveal(account, "show")}
          />
        )}

        <div className="vault-status-line">
          <span>{t("vault.vaultDialog.accountCount", { count: accounts.length })}</span>
          <span>
            {t("vault.vaultDialog.osStorage", { name: backendName(status?.osBackend) })}
            {weak && <> <span className="badge vault-badge-warning">{t("vault.vaultDialog.weakBadge")}</span></>}
          </span>
          <span>{t(master ? "vault.vaultDialog.masterOn" : "vault.vaultDialog.masterOff")}</span>
        </div>
        {status?.osUnavailableReason && <p className="vault-note">{t("vault.vaultDialog.osUnreached", { reason: status.osUnavailableReason })}</p>}
        {status?.error && <p className="vault-error">{status.error}</p>}
        {status?.osKeyMismatch === true && <p className="vault-note">{t("vault.vaultDialog.otherPcNote")}</p>}
        {info && <p className="vault-note" role="status">{info}</p>}
        <ErrorText text={error} />
      </Dialog>}

      {menu && <ContextMenu entries={menu.entries} at={menu} onClose={() => setMenu(null)} />}
      {confirm && (
        <Dialog
          title={t(confirm === "delete" ? "vault.vaultDialog.deleteConfirmTitle" : "vault.vaultDialog.clearConfirmTitle")}
          size="small"
          tone="danger"
          onClose={() => setConfirm(null)}
          buttons={[
            { id: "cancel", label: t("common.action.cancel") },
            { id: "ok", label: t(confirm === "delete" ? "common.action.delete" : "vault.vaultDialog.clearSecret"), style: "danger" },
          ]}
          onButton={(id) => (id === "ok" ? void doConfirm() : setConfirm(null))}
        >
          <p>{t(confirm === "delete" ? "vault.vaultDialog.deleteBody" : "vault.vaultDialog.clearBody", { count: list.lines.length + list.more })}</p>
          <ul className="vault-list">
            {list.lines.map((line, i) => <li key={i}>{line}</li>)}
          </ul>
          {list.more > 0 && <p>{t("vault.vaultReset.andMore", { count: list.more })}</p>}
        </Dialog>
      )}
      {picking && chosenAccounts.length === 1 && (
        <ItemPicker
          api={api}
          onClose={() => setPicking(false)}
          onPick={(ref) => {
            const target = chosenAccounts[0]!;
            setPicking(false);
            setError(null);
            api.vault.linkExternal({ ref, accountId: target.id, clearLocal: true }).then(
              () => void load().then(() => setInfo(t("vault.vaultDialog.linkedInfo", { username: target.username }))),
              (e: unknown) => setError(displayError(e)),
            );
          }}
        />
      )}
      {editing && (
        <AccountEditor
          api={api}
          account={editing === "new" ? null : editing}
          tree={tree}
          status={status}
          policy={policy}
          sessions={props.sessions ?? []}
          onStatus={onStatus}
          onChanged={() => void load()}
          onClose={() => setEditing(null)}
          onSaved={(saved) => {
            setEditing(null);
            void load().then(() => {
              if (typeof saved?.id === "string") select([saved.id]);
            });
            setError(null);
            setInfo(t("vault.vaultDialog.savedInfo", { username: saved?.username ?? "" }));
          }}
        />
      )}
      {sub?.kind === "master" && (
        <MasterPasswordDialog
          api={api}
          status={status ?? {}}
          policy={policy}
          {...(props.onExport && accounts.length > 0 ? { onExport: () => props.onExport?.() } : {})}
          onClose={() => setSub(null)}
          onDone={(s) => {
            setSub(null);
            reportAndReload(s);
            setInfo(t("vault.vaultDialog.masterSetInfo"));
          }}
        />
      )}
      {sub?.kind === "reset" && (
        <ResetDialog
          api={api}
          via="menu"
          usableRecovery={hasUsableRecovery(status)}
          policy={policy}
          {...(importBackup ? { onImport: importBackup } : {})}
          onClose={() => setSub(null)}
          onDone={(s) => {
            setSub(null);
            reportAndReload(s);
            setInfo(t("vault.vaultDialog.resetInfo"));
          }}
        />
      )}
      {sub?.kind === "recoveryCreate" && (
        <RecoveryCreate
          api={api}
          reason="first-set"
          skippable={mayRecoverySkip(policyRecovery)}
          lead={t("vault.vaultDialog.recoveryLead")}
          onFinished={() => {
            setSub(null);
            refreshStatus();
          }}
        />
      )}
      {sub?.kind === "keys" && (
        <LazyKeyManager
          api={api}
          servers={tree.servers}
          status={status}
          sessions={props.sessions ?? []}
          onChanged={() => void load()}
          {...(typeof props.startWithKeys === "object" ? { forTarget: props.startWithKeys } : {})}
          onClose={() => (props.startWithKeys ? props.onClose() : setSub(null))}
        />
      )}
      {sub?.kind === "manage" && status && <RecoveryManage api={api} status={status} onStatus={onStatus} onClose={() => setSub(null)} />}
      {sub?.kind === "rotate" && status && <RotateKeyDialog api={api} status={status} onStatus={onStatus} onClose={() => setSub(null)} />}
      {sub?.kind === "reveal" && (
        <RevealDialog
          api={api}
          account={sub.account}
          action={sub.action}
          status={status}
          policy={policy}
          {...(importBackup ? { onImport: importBackup } : {})}
          {...(sub.action === "show"
            ? { onSecret: (secret: string) => {
                setSub(null);
                setInline({ id: sub.account.id, secret });
              } }
            : {})}
          onRefresh={refreshStatus}
          onClose={() => setSub(null)}
        />
      )}
    </>
  );
}
