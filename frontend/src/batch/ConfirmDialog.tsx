import { useState } from "react";
import type { Facade } from "../ipc/facade";
import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import { guardCountsText } from "./PreviewList";
import { countMatches, type Confirmation } from "./preview";

/** The question before a run on production servers or one the command guard wants a person to answer. */
export function ConfirmDialog({ c, api, onConfirm, onCancel }: {
  readonly c: Confirmation;
  readonly api: Facade;
  readonly onConfirm: (count: number | undefined) => void;
  readonly onCancel: () => void;
}) {
  const { t } = useI18n();
  const [typed, setTyped] = useState("");
  const [error, setError] = useState("");
  const [sending, setSending] = useState(false);
  const ok = !c.typeCount || countMatches(typed, c.total);
  const checkId = c.guard?.checkId ?? "";

  const cancel = () => {
    if (c.human && checkId) void api.guard.resolve(checkId, { outcome: "cancel" }).catch(() => undefined);
    onCancel();
  };
  const submit = async () => {
    if (!ok || sending) return;
    if (c.human && checkId) {
      setSending(true);
      try {
        const answer = await api.guard.resolve(checkId, { outcome: "proceed", ...(c.typeCount ? { typed: String(c.total) } : {}) }) as
          { ok?: unknown; error?: { message?: unknown } } | null;
        if (answer?.ok !== true) {
          setError(typeof answer?.error?.message === "string" && answer.error.message !== "" ? answer.error.message : t("batch.batchView.replyFailed"));
          return;
        }
      } catch {
        setError(t("batch.batchView.replyFailed"));
        return;
      } finally {
        setSending(false);
      }
    }
    onConfirm(c.typeCount ? c.total : undefined);
  };

  const prod = c.prod > 0;
  return (
    <Dialog title={t(c.human ? "batch.batchView.dangerousCommand" : "batch.batchView.runWithProd")} size="small"
      tone={!c.human && prod ? "danger" : "default"} onClose={cancel} initialFocus={c.typeCount ? undefined : "cancel"}
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "run", label: t(c.human ? "batch.batchView.runOnce" : "common.commandPalette.footRun"), style: prod ? "danger" : "primary", disabled: !ok || sending,
          ignoreEnter: !c.typeCount },
      ]}
      onButton={(id) => (id === "run" ? void submit() : cancel())}>
      {c.human && c.guard && (
        <>
          <p>{guardCountsText(c.guard, t)}.</p>
          {c.hitNames.length > 0 && (
            <>
              <h4>{t("batch.batchView.matchedRules")}</h4>
              <ul>{c.hitNames.map((n) => <li key={n}>{n}</li>)}</ul>
            </>
          )}
        </>
      )}
      <p>
        {prod ? t("batch.batchView.confirmLeadProd", { total: c.total, prod: c.prod }) : t("batch.batchView.confirmLead", { total: c.total })}{" "}
        {c.typeCount ? t("batch.batchView.confirmEnterCount", { total: c.total }) : t("batch.batchView.confirmPressRun")}
      </p>
      {c.typeCount && (
        <form onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}>
          <label className="field">
            {t("batch.batchView.targetCount")}
            <input type="number" min={0} autoFocus value={typed} aria-label={t("batch.batchView.targetCountAria")}
              onChange={(e) => setTyped(e.target.value)} />
          </label>
        </form>
      )}
      {error && <p className="field-error" role="alert">{error}</p>}
    </Dialog>
  );
}
