/*
 * What the input gate shows over one terminal tab: the guard dialog, the
 * warning band, the checking indicator, the could-not-check notice, and the
 * tab's gate state for the status chip.
 */
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useI18n } from "../i18n";
import { Icon } from "../ui/Icon";
import type { GateUi, GuardDialogRequest } from "./gate";
import { removeGateState, writeGateState } from "./gateState";
import { CheckFailedDialog, GuardDialog } from "./GuardDialog";
import { hitSummary, type GuardHit } from "./model";
import "./guard.css";

export const BAND_MS = 3000;

interface OpenDialog {
  readonly request: GuardDialogRequest;
  readonly done: (answer: "proceed" | "cancel") => void;
}

export interface GuardGateUiOptions {
  readonly tabKey: string;
  readonly local: boolean;
  readonly onOpenSettings?: () => void;
  readonly onOpenRules?: () => void;
}

export function GuardBand({ hits, onOpenRules }: { hits: readonly GuardHit[]; onOpenRules?: () => void }) {
  const { t } = useI18n();
  return (
    <div className="guard-band" role="status">
      <Icon name="warning" size={14} />
      <span>{hitSummary(hits)}</span>
      {onOpenRules && <button type="button" className="button" onClick={onOpenRules}>{t("guard.band.viewRules")}</button>}
    </div>
  );
}

/** The gate's side of the tab; the view puts `band` above the terminal and `elements` over it. */
export function useGuardGateUi({ tabKey, local, onOpenSettings, onOpenRules }: GuardGateUiOptions): { ui: GateUi; band: ReactNode; elements: ReactNode } {
  const { t } = useI18n();
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const [failed, setFailed] = useState<(() => void) | null>(null);
  const [band, setBand] = useState<{ hits: readonly GuardHit[]; n: number } | null>(null);
  const [slow, setSlow] = useState(false);
  const open = useRef<{ dialog: OpenDialog | null; failed: (() => void) | null }>({ dialog: null, failed: null });

  const ui = useMemo<GateUi>(() => ({
    openDialog: (request) => new Promise((resolve) => {
      const entry: OpenDialog = {
        request,
        done: (answer) => {
          open.current.dialog = null;
          setDialog(null);
          resolve(answer);
        },
      };
      open.current.dialog = entry;
      setDialog(entry);
    }),
    checkFailed: () => new Promise((resolve) => {
      const done = () => {
        open.current.failed = null;
        setFailed(null);
        resolve();
      };
      open.current.failed = done;
      setFailed(() => done);
    }),
    showBand: (hits) => setBand((old) => ({ hits, n: (old?.n ?? 0) + 1 })),
    setSlow,
    setSkip: (skip) => writeGateState(tabKey, { skip }),
    setUncertain: (uncertain) => writeGateState(tabKey, { uncertain }),
    setMethod: (method) => writeGateState(tabKey, { method }),
  }), [tabKey]);

  useEffect(() => {
    if (!band) return;
    const timer = setTimeout(() => setBand(null), BAND_MS);
    return () => clearTimeout(timer);
  }, [band]);

  // The tab's view goes away: an open question is answered no.
  useEffect(() => () => {
    open.current.dialog?.done("cancel");
    open.current.failed?.();
    removeGateState(tabKey);
  }, [tabKey]);

  const elements = (
    <>
      {slow && <div className="guard-checking" role="status">{t("terminal.guardGate.checking")}</div>}
      {dialog && (
        <GuardDialog
          key={dialog.request.decision.checkId}
          request={dialog.request}
          local={local}
          onAnswer={dialog.done}
          onOpenSettings={onOpenSettings}
        />
      )}
      {failed && <CheckFailedDialog onClose={failed} />}
    </>
  );
  return { ui, band: band && <GuardBand key={band.n} hits={band.hits} onOpenRules={onOpenRules} />, elements };
}
