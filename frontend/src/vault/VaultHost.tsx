import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { translate } from "../i18n";
import { getCommand } from "../commands/registry";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { actionHandler, registerAction } from "../frame/registrations";
import type { FrameStore } from "../frame/store";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { openSessions } from "../keys/model";
import { section, type Settings } from "../settings/edit";
import { lazyView } from "../ui/lazyView";
import type { VaultDialogProps } from "./VaultDialog";
import { masterReasonOf, VaultController } from "./controller";
import { startIdleLock, SYSTEM_CLOCK, type IdleClock } from "./idleLock";
import { effectiveIdleMinutes, idleCap, readStatus } from "./model";

// The dialogs load when one first opens.
const VaultDialog = lazyView(() => import("./VaultDialog").then((m) => m.VaultDialog), null);
const UnlockPrompt = lazyView(() => import("./UnlockPrompt").then((m) => m.UnlockPrompt), null);
const RecoveryCreate = lazyView(() => import("./RecoveryCreate").then((m) => m.RecoveryCreate), null);
const MasterPasswordDialog = lazyView(() => import("./MasterPasswordDialog").then((m) => m.MasterPasswordDialog), null);

const runAction = (id: string, ...args: unknown[]) => actionHandler(id)?.(...args);
const hasAction = (id: string) => actionHandler(id) !== undefined;

/** The server and user a caller wants a key for; the server may be empty for one not saved yet. */
function keyTarget(value: unknown): { serverId: string; username: string } | null {
  if (typeof value !== "object" || value === null) return null;
  const { serverId, username } = value as Record<string, unknown>;
  return typeof serverId === "string" && typeof username === "string" ? { serverId, username } : null;
}

/** Runs the idle lock while the vault is open under a master password. */
export function useIdleLock(api: Facade | undefined, store: FrameStore, clock: IdleClock = SYSTEM_CLOCK): void {
  const { vault, settings, policy } = useFrameState();
  const status = readStatus(vault);
  const active = status?.masterPasswordEnabled === true && status.unlocked === true;
  const autoLock = section(section(settings, "vault") as Settings, "autoLock");
  const minutes = effectiveIdleMinutes(autoLock.idleMinutes, idleCap(policy));
  useEffect(() => {
    if (!api || !active || minutes <= 0) return;
    return startIdleLock(window, minutes, async () => store.acceptVault(await api.vault.lock("idle")), clock);
  }, [api, store, active, minutes, clock]);
}

/** The catalogue loads again when the vault window closes, for what was changed there. */
function useCatalogueReloadOnClose(api: Facade, store: FrameStore, open: boolean): void {
  const wasOpen = useRef(false);
  useEffect(() => {
    if (wasOpen.current && !open) {
      api.servers.load().then((tree) => store.acceptTree(tree), (e) => store.toast({ tone: "error", text: displayError(e) }));
    }
    wasOpen.current = open;
  }, [api, store, open]);
}

function Host({ api, store }: { api: Facade; store: FrameStore }) {
  const { vault, tree, settings, policy, layout } = useFrameState();
  const sessions = useMemo(() => openSessions(layout.tabs), [layout.tabs]);
  const controller = useMemo(() => new VaultController(api, { get: () => store.getState().vault, set: (s) => store.acceptVault(s) }), [api, store]);
  const prompt = useSyncExternalStore(controller.subscribe, controller.prompt);
  const offer = useSyncExternalStore(controller.subscribe, controller.recoveryOffer);
  const reloadSeq = useSyncExternalStore(controller.subscribe, controller.reloadSeq);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [startWithKeys, setStartWithKeys] = useState<VaultDialogProps["startWithKeys"]>(false);
  useIdleLock(api, store);
  useCatalogueReloadOnClose(api, store, dialogOpen);

  useEffect(() => {
    const offs = [
      // "keys", with the server and user a key is wanted for, opens on the key manager alone.
      registerAction("tools.vault", (arg, target) => {
        setStartWithKeys(arg !== "keys" ? false : keyTarget(target) ?? true);
        setDialogOpen(true);
      }),
      registerAction("vault.requestUnlock", (reason) => controller.requestUnlock(masterReasonOf(reason))),
      registerAction("vault.requestMasterSetup", (reason) => controller.requestMasterSetup(masterReasonOf(reason))),
      // The save prompt's view reports the user's answer (and a master password set with it).
      registerAction("vault.savePromptAnswered", (answer, newMaster) =>
        controller.followSaveAnswer(String(answer), typeof newMaster === "string" ? newMaster : null)),
      // An applied backup may have brought or replaced accounts and the master password.
      api.backup.onApplied(() => void controller.refresh()),
    ];
    return () => offs.forEach((off) => off());
  }, [api, controller]);

  const status = readStatus(vault);
  const accept = (value: unknown) => controller.accept(value);
  const onImport = hasAction("backup.import") ? () => void runAction("backup.import") : undefined;
  return (
    <>
      {dialogOpen && (
        <VaultDialog
          api={api}
          status={status}
          reloadSeq={reloadSeq}
          tree={tree}
          sessions={sessions}
          settings={settings}
          policy={policy}
          onStatus={accept}
          onSaveSettings={async (next) => store.acceptSettings(await api.settings.save(next))}
          onLocked={() => {
            setDialogOpen(false);
            store.toast({ tone: "info", text: translate("shell.app.vaultLocked") });
          }}
          startWithKeys={startWithKeys}
          canOpenExtpmSettings={getCommand("settings.openExtpm") !== undefined}
          onClose={() => {
            setDialogOpen(false);
            // Views that list accounts (the server editor's key choice) read them again.
            store.bumpVaultVersion();
          }}
          onConnect={(serverId) => {
            setDialogOpen(false);
            store.openServer(serverId);
          }}
          {...(hasAction("backup.exportVault") ? { onExport: (ids?: readonly string[]) => void runAction("backup.exportVault", ids) } : {})}
          {...(onImport ? { onImport } : {})}
        />
      )}
      {prompt === "unlock" && (
        <UnlockPrompt
          api={api}
          status={status}
          policy={policy}
          {...(onImport ? { onImport } : {})}
          onStatus={accept}
          onOutcome={(ok) => controller.answer(ok)}
        />
      )}
      {offer && (
        <RecoveryCreate
          api={api}
          master={offer.master}
          reason="first-set"
          skippable={offer.skippable}
          lead={translate("vault.masterSetup.createdThenRecovery")}
          onFinished={() => void controller.recoveryOfferDone()}
        />
      )}
      {prompt === "master" && (
        <MasterPasswordDialog
          api={api}
          status={{ masterPasswordEnabled: false, needsMasterSetup: true }}
          reason={controller.masterReason()}
          policy={policy}
          onClose={() => controller.answer(false)}
          onDone={(s) => {
            accept(s);
            controller.answer(true);
          }}
        />
      )}
    </>
  );
}

/** The window's vault: its prompts, its dialog, its idle lock and the actions other views call. */
export function VaultHost() {
  const store = useFrameStore();
  return store.api ? <Host api={store.api} store={store} /> : null;
}
