import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import { Group } from "../terminalSettings/TerminalOverrides";
import { isNew, withField, withSectionField, type Draft } from "./draft";
import type { EditorEnv } from "./env";
import { Card, CheckField, SelectField, TextField, type Choice } from "./fields";
import { buildLocalRecord, envText } from "./localShell";
import { useSaveAfterCommit } from "./saveAfterCommit";
import { LOCAL_TERMINAL_GROUPS, overridesProps, terminalProblems } from "./terminalOverrides";
import { isRecord } from "./text";
import "./serverEditor.css";
import "../terminalSettings/terminalSettings.css";

interface Shell {
  readonly id: string;
  readonly label: string;
}

function readShells(value: unknown): Shell[] {
  const list = isRecord(value) && Array.isArray(value.shells) ? value.shells : [];
  return list.filter((s): s is Shell => isRecord(s) && typeof s.id === "string" && s.id !== "")
    .map((s) => ({ id: s.id, label: typeof s.label === "string" && s.label !== "" ? s.label : s.id }));
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** The smaller dialog for a local-shell entry. */
export function LocalShellEditor({ draft: initial, env }: { draft: Draft; env: EditorEnv }) {
  const { t } = useI18n();
  const [draft, setDraft] = useState<Draft>(initial);
  const [envSource, setEnvSource] = useState(() => envText(isRecord(initial.local) ? initial.local.env : undefined));
  const [shells, setShells] = useState<Shell[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const local = isRecord(draft.local) ? draft.local : {};
  const shell = text(local.shell);

  useEffect(() => {
    env.api.localPty.shells().then((v) => setShells(readShells(v)), () => setShells([]));
  }, [env.api]);

  const choices: Choice<string>[] = [
    { value: "", label: t("server.localShell.defaultShell") },
    ...shells.map((s) => ({ value: s.id, label: s.label })),
    ...(shell !== "" && !shells.some((s) => s.id === shell) ? [{ value: shell, label: t("server.localShell.missingOnThisPc", { shell }) }] : []),
  ];
  const root = useRef<HTMLDivElement>(null);

  const save = async (open: boolean) => {
    if (busy) return;
    // The row shows why; saving would drop the value without a word.
    const problem = terminalProblems(draft, env.policy)[0];
    if (problem) {
      root.current?.querySelector<HTMLElement>(`[data-setting-row="server.terminal.${problem.key}"] input`)?.focus();
      return;
    }
    setError(null);
    setBusy(true);
    try {
      const saved = await env.save(buildLocalRecord(draft, envSource));
      setBusy(false);
      if (open) env.connect(saved);
      env.close();
    } catch (e) {
      setBusy(false);
      setError(displayError(e));
    }
  };

  const requestSave = useSaveAfterCommit(root, (open: boolean) => void save(open));
  const overrides = overridesProps({ draft, update: setDraft, env });
  const recordingChoices: Choice<string>[] = [
    { value: "inherit", label: t("server.localShell.recordingFollowDefault") },
    { value: "on", label: t("server.localShell.recordingAlways") },
    { value: "off", label: t("server.localShell.recordingNever") },
  ];
  const recordingValue = (v: unknown) => (v === "on" || v === "off" ? v : "inherit");
  const pickRecording = (key: "recording" | "recordingInput") => (v: string) => setDraft((d) => withField(d, key, v === "inherit" ? undefined : v));

  return (
    <Dialog title={t(isNew(initial) ? "server.localShell.titleAdd" : "server.localShell.titleEdit")} size="medium" className="server-editor"
      onClose={env.close} onButton={(id) => (id === "cancel" ? env.close() : requestSave(id === "saveOpen"))}
      buttons={[
        { id: "cancel", label: t("common.action.cancel"), disabled: busy },
        { id: "save", label: t("serverEditor.action.save"), disabled: busy },
        { id: "saveOpen", label: t("server.localShell.saveAndOpen"), style: "primary", disabled: busy },
      ]}>
      <div ref={root} className="se-root">
        <p className="setting-note">{t("server.localShell.note")}</p>
        <TextField label={t("server.localShell.nameLabel")} value={text(draft.name)} placeholder={t("server.localShell.namePlaceholder")}
          onChange={(v) => setDraft((d) => withField(d, "name", v))} />
        <SelectField label={t("server.localShell.shellLabel")} value={shell} choices={choices}
          onChange={(v) => setDraft((d) => withSectionField(d, "local", "shell", v === "" ? undefined : v))} />
        <TextField label={t("server.localShell.cwdLabel")} value={text(local.cwd)} note={t("server.localShell.cwdHint")}
          onChange={(v) => setDraft((d) => withSectionField(d, "local", "cwd", v))} />
        <TextField multiline label={t("server.localShell.envLabel")} value={envSource} onChange={setEnvSource} note={t("server.localShell.envNote")} />
        <div className="ts-overrides">
          {LOCAL_TERMINAL_GROUPS.map((g) => <Group key={g.titleKey} group={g} props={overrides} />)}
        </div>
        <Card title={t("server.localShell.groupRecording")}>
          <div className="se-row">
            <SelectField label={t("serverEditor.advanced.recording")} value={recordingValue(draft.recording)} choices={recordingChoices}
              onChange={pickRecording("recording")} />
            <SelectField label={t("serverEditor.advanced.recordingInput")} value={recordingValue(draft.recordingInput)} choices={recordingChoices}
              onChange={pickRecording("recordingInput")} />
          </div>
          <CheckField label={t("serverEditor.advanced.aiBlocked")} checked={isRecord(draft.ai) && draft.ai.blocked === true}
            onChange={(on) => setDraft((d) => withField(d, "ai", on ? { blocked: true } : undefined))} />
        </Card>
        {error && <p className="field-error" role="alert">{error}</p>}
      </div>
    </Dialog>
  );
}
