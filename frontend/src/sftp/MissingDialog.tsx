import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import type { MissingAnswer } from "./useBrowseSync";
import "./sftp.css";

/** Asks what browse sync does when the other side lacks the folder. */
export function MissingDialog(props: { path: string; error?: string; onAnswer(a: MissingAnswer): void }) {
  const { t } = useI18n();
  return (
    <Dialog title={t("sftp.useBrowseSync.missingTitle")} onClose={() => props.onAnswer(null)} initialFocus="create"
      buttons={[
        { id: "off", label: t("sftp.useBrowseSync.syncOffMove") },
        { id: "create", label: t("sftp.useBrowseSync.createBoth"), style: "primary" },
      ]}
      onButton={(id) => props.onAnswer(id === "create" ? "create" : "syncOff")}>
      <p><code>{props.path}</code></p>
      {props.error && <p role="alert" className="perm-error">{props.error}</p>}
    </Dialog>
  );
}
