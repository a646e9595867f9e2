import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import { redactionList, summaryBits } from "./model";
import { PreviewBody } from "./PreviewBody";
import type { ChatStore, Dialog as PendingDialog } from "./store";
import "./ai.css";

/** The chat store's one pending question: first use, confirm before sending, or opening a link. */
export function AiDialog({ store, dialog }: { store: ChatStore; dialog: PendingDialog }) {
  const { t, tRich } = useI18n();
  const close = () => store.resolveDialog(false);
  const onButton = (id: string) => store.resolveDialog(id === "ok");
  if (dialog.type === "firstUse") {
    return (
      <Dialog title={t("ai.dialogs.send.title")} onClose={close} onButton={onButton} initialFocus="ok"
        buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "ok", label: t("ai.dialogs.send.confirm"), style: "primary" }]}>
        <p>{tRich("ai.dialogs.send.body", { profile: dialog.profile, provider: dialog.provider }, { b: (c) => <b>{c}</b> })}</p>
        <p>{t("ai.dialogs.send.redactNote")}</p>
        {dialog.fullText && <p>{t("ai.dialogs.send.transcriptNote")}</p>}
      </Dialog>
    );
  }
  if (dialog.type === "confirm") {
    return (
      <Dialog title={t("ai.dialogs.send.question")} onClose={close} onButton={onButton} initialFocus="ok" size="large"
        buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "ok", label: t("ai.dialogs.send.button"), style: "primary" }]}>
        <p data-tip={redactionList(dialog.preview.redacted)}>{t("ai.model.sentSummary", { bits: summaryBits(dialog.preview) })}</p>
        <PreviewBody preview={dialog.preview} />
      </Dialog>
    );
  }
  return (
    <Dialog title={t("ai.dialogs.link.title")} onClose={close} onButton={onButton} initialFocus="ok"
      buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "ok", label: t("ai.dialogs.link.open"), style: "primary" }]}>
      <p>{t("ai.dialogs.link.body")}</p>
      <p className="ai-link-address">{dialog.url}</p>
    </Dialog>
  );
}
