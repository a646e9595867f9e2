import { useEffect, useRef, useState } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import { setProgramPicker, type PickAnswer, type PickRequest } from "./openForEdit";
import { ProgramSelect, useProgramOptions } from "./ProgramSelect";
import { defaultProgram } from "./programs";
import { useEditorPrograms } from "./useEditorPrograms";
import "./editor.css";

interface Pending {
  readonly id: number;
  readonly request: PickRequest;
  readonly answer: (choice: PickAnswer | null) => void;
}

/** The window's program picker: one dialog at a time, later requests wait their turn. */
export function EditProgramHost() {
  const [queue, setQueue] = useState<readonly Pending[]>([]);
  const next = useRef(0);
  useEffect(() => {
    setProgramPicker(
      (request) =>
        new Promise<PickAnswer | null>((resolve) => {
          const id = ++next.current;
          setQueue((q) => [...q, { id, request, answer: resolve }]);
        }),
    );
    return () => setProgramPicker(null);
  }, []);
  const first = queue[0];
  if (!first) return null;
  const done = (choice: PickAnswer | null) => {
    first.answer(choice);
    setQueue((q) => q.slice(1));
  };
  return <ProgramDialog key={first.id} request={first.request} onDone={done} />;
}

function ProgramDialog({ request, onDone }: { readonly request: PickRequest; readonly onDone: (choice: PickAnswer | null) => void }) {
  const { t } = useI18n();
  const api = useFrameStore().api;
  const list = useEditorPrograms(api);
  const [selected, setSelected] = useState<string | null>(null);
  const [remember, setRemember] = useState(false);
  const [browseError, setBrowseError] = useState<string | null>(null);
  const need = request.need;
  const options = useProgramOptions(list.programs, false, need.executable, selected ?? "");
  const settled = useRef(false);
  // The selection starts at the default once the list is there.
  const value = selected ?? (list.loaded ? defaultProgram(options, list.last) : "");
  const option = options.find((o) => o.value === value);
  const canEdit = list.loaded && value !== "" && option !== undefined && !option.missing;

  const finish = (choice: PickAnswer | null) => {
    if (settled.current) return;
    settled.current = true;
    onDone(choice);
  };
  const submit = () => {
    if (canEdit) finish({ program: value, remember: need.canRemember && remember });
  };

  return (
    <Dialog
      title={t("editor.editProgramHost.title")}
      size="medium"
      onClose={() => finish(null)}
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "edit", label: t("common.action.edit"), style: "primary", disabled: !canEdit },
      ]}
      onButton={(id) => (id === "edit" ? submit() : finish(null))}
      initialFocus="edit"
      className="editor-program-dialog"
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        {request.error && <p className="field-error" role="alert">{request.error}</p>}
        {need.missing && <p className="editor-warning" role="status">{t("editor.editProgramHost.savedMissing", { path: need.missing })}</p>}
        {browseError && <p className="editor-warning" role="status">{browseError}</p>}
        <dl className="editor-facts">
          <dt>{t("editor.editProgramHost.fileLabel")}</dt>
          <dd>{need.fileName}</dd>
          <dt>{t("editor.editProgramHost.locationLabel")}</dt>
          <dd>{request.where}</dd>
        </dl>
        <label className="editor-field">
          <span>{t("editor.editProgramHost.programLabel")}</span>
          <ProgramSelect
            label={t("editor.editProgramHost.programLabel")}
            programs={list.programs}
            value={value}
            onChange={(next) => {
              setBrowseError(null);
              setSelected(next);
            }}
            askEveryTime={false}
            runnable={need.executable}
            browse={list.browse}
            onError={setBrowseError}
            disabled={!list.loaded}
          />
        </label>
        {need.executable && <p className="editor-note">{t("editor.editProgramHost.scriptNote")}</p>}
        {need.canRemember && (
          <label className="editor-remember">
            <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
            {need.ext !== null
              ? t("editor.editorPrograms.rememberExt", { ext: need.ext })
              : t("editor.editorPrograms.rememberNoExt")}
          </label>
        )}
      </form>
    </Dialog>
  );
}
