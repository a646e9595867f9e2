import { useState } from "react";
import { useI18n } from "../i18n";
import { CloseDialog } from "../close/CloseDialog";
import { section } from "../settings/edit";
import { Dialog } from "../ui/Dialog";
import { useFrameState, useFrameStore } from "./FrameContext";
import type { Modal } from "./store";

/** The frame's one open question: a confirmation, a text prompt or the close confirmation. */
export function ModalHost() {
  const { modal, settings } = useFrameState();
  const { api } = useFrameStore();
  if (!modal) return null;
  if (modal.type === "close") {
    return (
      <CloseDialog
        state={modal.state}
        {...(api ? { foreground: (id: string) => api.ssh.foreground(id) } : {})}
        checkRemote={section(settings, "ui").closeCheckRemote !== false}
        onConfirm={(never) => modal.resolve("confirm", never)}
        onCancel={() => modal.resolve("cancel", false)}
        onMove={() => modal.resolve("move", false)}
      />
    );
  }
  if (modal.type === "confirm") {
    return (
      <Dialog title={modal.title} size="small" buttons={modal.buttons} onButton={modal.resolve} onClose={() => modal.resolve(null)}>
        {modal.body && <p>{modal.body}</p>}
      </Dialog>
    );
  }
  return <PromptDialog modal={modal} />;
}

function PromptDialog({ modal }: { modal: Extract<Modal, { type: "prompt" }> }) {
  const { t } = useI18n();
  const [value, setValue] = useState(modal.initial);
  return (
    <Dialog
      title={modal.title}
      size="small"
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "ok", label: t("common.action.ok"), style: "primary", disabled: value.trim() === "" },
      ]}
      onButton={(id) => modal.resolve(id === "ok" ? value : null)}
      onClose={() => modal.resolve(null)}
    >
      {modal.detail && <p>{modal.detail}</p>}
      <label className="field">
        <span>{modal.label}</span>
        <input
          value={value}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || e.nativeEvent.isComposing || value.trim() === "") return;
            e.preventDefault();
            modal.resolve(value);
          }}
        />
      </label>
    </Dialog>
  );
}
