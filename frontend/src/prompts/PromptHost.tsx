import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import type { FrameStore } from "../frame/store";
import { translate } from "../i18n";
import type { Facade } from "../ipc/facade";
import { mayRecoverySkip, readStatus, recoveryPolicyOf, type VaultStatus } from "../vault/model";
import { RecoveryCreate } from "../vault/RecoveryCreate";
import { HostKeyDialog } from "./HostKeyDialog";
import { PromptQueues, type PromptAnswers, type SaveAnswer } from "./model";
import { PassphraseDialog } from "./PassphraseDialog";
import { PasswordDialog } from "./PasswordDialog";
import { SaveMasterDialog } from "./SaveOffer";
import { saveStripStore } from "./saveStripStore";
import { promptsWaiting } from "./waiting";
import "./prompts.css";

const RECOVERY_POLLS = 40;
const RECOVERY_POLL_MS = 250;

function facadeAnswers(api: Facade): PromptAnswers {
  return {
    hostKey: (id, trust) => api.ssh.answerHostKey(id, trust),
    password: (id, answer) => api.ssh.answerPassword(id, answer),
    passphrase: (id, answer) => api.ssh.answerPassphrase(id, answer),
    save: (id, answer) => api.vault.answerSavePrompt(id, answer),
  };
}

/** Brings forward a terminal of the server that is still connecting. */
function activateConnecting(store: FrameStore, serverId: string): void {
  const tab = store.getState().layout.tabs.find((t) => t.kind === "terminal" && t.transport === undefined
    && t.serverId === serverId && t.state === "connecting");
  if (tab) store.activate(tab.id);
}

/** Waits until the new master password is in place; false when it never shows. */
async function masterInPlace(api: Facade): Promise<VaultStatus | null> {
  for (let i = 0; i < RECOVERY_POLLS; i++) {
    try {
      const status = readStatus(await api.vault.status());
      if (status?.masterPasswordEnabled === true && status.needsMasterSetup !== true) return status;
    } catch {
      // Try again at the next round.
    }
    await new Promise((resolve) => setTimeout(resolve, RECOVERY_POLL_MS));
  }
  return null;
}

/** The window's connection questions, answered one at a time, for the window's whole life. */
export function PromptHost() {
  const store = useFrameStore();
  const api = store.api;
  return api ? <Prompts store={store} api={api} /> : null;
}

function Prompts({ store, api }: { readonly store: FrameStore; readonly api: Facade }) {
  const { vault } = useFrameState();
  const queues = useMemo(
    () => new PromptQueues(facadeAnswers(api), undefined, (serverId) => activateConnecting(store, serverId)),
    [api, store],
  );
  const shown = useSyncExternalStore(queues.subscribe, queues.view);
  const [recovery, setRecovery] = useState<{ master: string; status: VaultStatus } | null>(null);

  useEffect(() => {
    const offs = [
      api.ssh.onHostKeyPrompt((q: unknown) => queues.hostKeyArrived(q)),
      api.ssh.onPasswordPrompt((q: unknown) => queues.passwordArrived(q)),
      api.ssh.onPassphrasePrompt((q: unknown) => queues.passphraseArrived(q)),
      api.vault.onSavePrompt((q: unknown) => queues.saveArrived(q)),
    ];
    return () => {
      offs.forEach((off) => off());
      queues.dispose();
    };
  }, [api, queues]);

  const waiting = Boolean(shown.hostKey || shown.password || shown.passphrase || shown.saveStrip || shown.masterDialog);
  useEffect(() => {
    promptsWaiting.set(waiting);
    return () => promptsWaiting.set(false);
  }, [waiting]);

  const saved = async (answer: SaveAnswer) => {
    store.bumpVaultVersion();
    let status: VaultStatus | null = null;
    try {
      status = readStatus(await api.vault.status());
      if (status) store.acceptVault(status);
    } catch {
      // The status comes again with the vault's own events.
    }
    if (!("newMasterPassword" in answer) || answer.newMasterPassword === undefined) return;
    if (recoveryPolicyOf(status ?? readStatus(vault)) === "off") return;
    const ready = await masterInPlace(api);
    if (ready) setRecovery({ master: answer.newMasterPassword, status: ready });
  };

  const answerSave = (id: string, answer: SaveAnswer) => {
    queues.answerSave(id, answer);
    if (answer.answer === "save") void saved(answer);
  };
  const answerSaveRef = useRef(answerSave);
  answerSaveRef.current = answerSave;

  // The strip shows in the banner area above the panes (see SaveStripBanner).
  const strip = shown.saveStrip;
  useEffect(() => {
    if (!strip) return;
    saveStripStore.set({
      question: strip,
      onAnswer: (answer) => answerSaveRef.current(strip.requestId, answer),
      onNeedsMaster: () => queues.openMaster(strip.requestId),
    });
    return () => saveStripStore.set(null);
  }, [strip, queues]);

  return (
    <>
      {shown.hostKey && (
        <HostKeyDialog key={shown.hostKey.requestId} question={shown.hostKey}
          onAnswer={(trust) => queues.answerHostKey(shown.hostKey!.requestId, trust)} />
      )}
      {shown.password && (
        <PasswordDialog key={shown.password.requestId} question={shown.password}
          onAnswer={(answer) => queues.answerPassword(shown.password!.requestId, answer)} />
      )}
      {shown.passphrase && (
        <PassphraseDialog key={shown.passphrase.requestId} question={shown.passphrase}
          onAnswer={(answer) => queues.answerPassphrase(shown.passphrase!.requestId, answer)} />
      )}
      {shown.masterDialog && (
        <SaveMasterDialog key={shown.masterDialog.requestId} question={shown.masterDialog} vault={readStatus(vault)}
          onAnswer={(answer) => answerSave(shown.masterDialog!.requestId, answer)}
          onCancel={() => queues.declineSave(shown.masterDialog!.requestId)} />
      )}
      {recovery && (
        <RecoveryCreate api={api} master={recovery.master} reason="first-set"
          skippable={mayRecoverySkip(recoveryPolicyOf(recovery.status))}
          lead={translate("vault.masterSetup.createdThenRecovery")}
          onFinished={() => setRecovery(null)} />
      )}
    </>
  );
}
