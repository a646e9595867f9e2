import { useEffect, useState } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { useFrameStore } from "../frame/FrameContext";
import { isObject, section, withMember, type Settings } from "../settings/edit";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { Button, Select, Switch, type Choice } from "../settings/controls";
import {
  backupRulePreview, backupRuleProblem, BROWSE, DEFAULT_BACKUP_PATTERN, editorPrograms, OS_DEFAULT, parseExtensions,
  pickerOptions, pickerShown, readPrograms, SAMPLE_FILE, type ProgramEntry,
} from "./model";
import { fmtBytes } from "../format/sizes";
import "./settingsPanes.css";

const T = "settings.panes.transfer.";

/** Switches of `ui` in the file-browser group, with whether each reads as on when missing. */
const SIDEBAR_SWITCHES: readonly { id: string; key: string; onUnlessFalse: boolean }[] = [
  { id: "transfer.sftpAutoOpen", key: "sftpAutoOpen", onUnlessFalse: true },
  { id: "transfer.sftpFollowCwd", key: "sftpFollowCwd", onUnlessFalse: true },
  { id: "transfer.sftpFollowPrompt", key: "sftpFollowPrompt", onUnlessFalse: true },
  { id: "transfer.sftpFollowOsc7", key: "sftpFollowOsc7", onUnlessFalse: true },
  { id: "transfer.sftpLocalFirst", key: "sftpLocalFirst", onUnlessFalse: false },
];

export function SftpSidebarSection() {
  const { t } = useI18n();
  const { values, update } = useSettings();
  const ui = section(values, "ui");
  const action = ui.doubleClickAction === "transfer" || ui.doubleClickAction === "ask" ? ui.doubleClickAction : "open";
  const actions: Choice[] = (["open", "transfer", "ask"] as const).map((v) => ({ value: v, label: t(`${T}doubleClick.${v}`) }));
  return (
    <SettingsSection category="transfer" groupKey="settings.group.sftpSidebar" title={t(`${T}sidebarGroup`)}>
      {SIDEBAR_SWITCHES.map((r) => {
        const label = t(`${T}${r.key}`);
        return (
          <SettingRow key={r.id} id={r.id}>
            <Switch label={label} checked={r.onUnlessFalse ? ui[r.key] !== false : ui[r.key] === true} onChange={(v) => update((s) => withMember(s, "ui", r.key, v))} />
          </SettingRow>
        );
      })}
      <SettingRow id="transfer.doubleClickAction">
        <Select label={t(`${T}doubleClickLabel`)} value={action} choices={actions} onChange={(v) => update((s) => withMember(s, "ui", "doubleClickAction", v))} />
      </SettingRow>
    </SettingsSection>
  );
}

const CONFLICTS = ["ask", "overwrite", "backup", "newer", "different", "skip", "rename"] as const;

export function ConflictSection() {
  const { t } = useI18n();
  const { values, update } = useSettings();
  const conflict = (CONFLICTS as readonly unknown[]).includes(values.transferConflictDefault) ? (values.transferConflictDefault as string) : "ask";
  const pattern = typeof values.transferBackupPattern === "string" ? values.transferBackupPattern : DEFAULT_BACKUP_PATTERN;
  const problem = backupRuleProblem(pattern);
  const preview = backupRulePreview(pattern);
  const choices: Choice[] = CONFLICTS.map((v) => ({ value: v, label: t(`${T}conflict.${v}`) }));
  const setPattern = (v: string) => update((s) => ({ ...s, transferBackupPattern: v }));
  return (
    <SettingsSection category="transfer" groupKey="settings.group.conflict" title={t(`${T}conflictGroup`)}>
      <SettingRow id="transfer.conflict">
        <Select label={t(`${T}conflictLabel`)} value={conflict} choices={choices} onChange={(v) => update((s) => ({ ...s, transferConflictDefault: v }))} />
      </SettingRow>
      <SettingRow id="transfer.backupPattern">
        <span className="sp-stack">
          <span className="sp-line">
            <input
              type="text"
              className="sp-text sp-mono"
              aria-label={t(`${T}patternLabel`)}
              aria-invalid={problem !== null}
              value={pattern}
              onChange={(e) => setPattern(e.target.value)}
            />
            <Button disabled={pattern === DEFAULT_BACKUP_PATTERN} onClick={() => setPattern(DEFAULT_BACKUP_PATTERN)}>{t(`${T}patternReset`)}</Button>
          </span>
          {problem && <small className="sp-error" role="alert">{problem}</small>}
          <small className="sp-hint">
            {preview.ok ? t(`${T}patternExample`, { text: `${SAMPLE_FILE} → ${preview.name}` }) : t(`${T}patternUnusable`)}
          </small>
        </span>
      </SettingRow>
    </SettingsSection>
  );
}

interface BackupUsage {
  readonly count: number;
  readonly bytes: number;
}

function readUsage(value: unknown): BackupUsage | null {
  if (!isObject(value) || typeof value.count !== "number" || typeof value.bytes !== "number") return null;
  return { count: value.count, bytes: value.bytes };
}

/** Whether the diff view keeps a copy before it overwrites a file, and the copies kept so far. */
export function FileCompareSection() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { values, update } = useSettings();
  const [usage, setUsage] = useState<BackupUsage | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    store.api?.diff.backupsUsage().then(
      (answer) => live && setUsage(readUsage(answer)),
      (e: unknown) => live && setError(displayError(e)),
    );
    return () => {
      live = false;
    };
  }, [store]);

  const clear = async () => {
    const api = store.api;
    if (!api || !usage) return;
    const answer = await store.confirm(t(`${T}diffBackupClearTitle`), [
      { id: "cancel", label: t("common.action.cancel") },
      { id: "clear", label: t(`${T}diffBackupClear`), style: "danger" },
    ], t(`${T}diffBackupClearBody`, { count: usage.count }));
    if (answer !== "clear") return;
    setBusy(true);
    try {
      await api.diff.backupsClear();
      setUsage(readUsage(await api.diff.backupsUsage()));
      setError(null);
    } catch (e) {
      setError(displayError(e));
    } finally {
      setBusy(false);
    }
  };

  const label = t("settings.transfer.diffBackupLabel");
  return (
    <SettingsSection category="transfer" groupKey="settings.group.fileCompare">
      <SettingRow id="transfer.diffBackup" description={t(`${T}diffBackupDescription`)}>
        <span className="sp-stack sp-end">
          <span className="sp-line">
            {usage && <small className="sp-hint">{t(`${T}diffBackupUsage`, { count: usage.count, size: fmtBytes(usage.bytes) })}</small>}
            <Button disabled={!usage || usage.count === 0 || busy} onClick={() => void clear()}>{t(`${T}diffBackupClear`)}</Button>
            <Switch label={label} checked={values.diffBackup !== false} onChange={(v) => update((s) => ({ ...s, diffBackup: v }))} />
          </span>
          {error && <small className="sp-error" role="alert">{error}</small>}
        </span>
      </SettingRow>
    </SettingsSection>
  );
}

export function EditorSection() {
  const { t } = useI18n();
  const { values, update } = useSettings();
  const ui = section(values, "ui");
  return (
    <SettingsSection category="transfer" groupKey="settings.group.editor" title={t(`${T}editorGroup`)}>
      <SettingRow id="transfer.editor">
        <EditorTable />
      </SettingRow>
      <SettingRow id="transfer.showVimEdit">
        <Switch label={t(`${T}showVimEdit`)} checked={ui.showVimEdit === true} onChange={(v) => update((s) => withMember(s, "ui", "showVimEdit", v))} />
      </SettingRow>
    </SettingsSection>
  );
}

const byExtOf = (settings: Settings): Record<string, unknown> => (isObject(settings.transferEditorByExt) ? settings.transferEditorByExt : {});

function withExtension(settings: Settings, ext: string, program: string | undefined): Settings {
  const next = { ...byExtOf(settings) };
  if (program === undefined) delete next[ext];
  else next[ext] = program;
  return { ...settings, transferEditorByExt: next };
}

/** A program registered from the chooser is kept in the draft's list, so that saving the draft keeps it. */
function withProgram(settings: Settings, program: ProgramEntry): Settings {
  if (program.kind !== "custom" || editorPrograms(settings).some((p) => p.path === program.path)) return settings;
  return { ...settings, editorPrograms: [...editorPrograms(settings), { name: program.name, path: program.path }] };
}

function EditorTable() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { values, update } = useSettings();
  const [programs, setPrograms] = useState<ProgramEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [extText, setExtText] = useState("");
  const [extProgram, setExtProgram] = useState(OS_DEFAULT);
  const [extMessage, setExtMessage] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    store.api?.edit.programs().then(
      (answer) => live && setPrograms(readPrograms(answer)),
      (e: unknown) => live && setError(displayError(e)),
    );
    return () => {
      live = false;
    };
  }, [store]);

  /** The path the user picks and registers, or null. */
  const browse = async (): Promise<string | null> => {
    const api = store.api;
    if (!api) return null;
    try {
      const path = await api.edit.chooseProgram();
      if (typeof path !== "string" || path === "") return null;
      const [entry] = readPrograms({ programs: [await api.edit.addProgram(path)] });
      if (!entry) return null;
      setPrograms((list) => (list.some((p) => p.path === entry.path) ? list : [...list, entry]));
      update((s) => withProgram(s, entry));
      setError(null);
      return entry.path;
    } catch (e) {
      setError(displayError(e));
      return null;
    }
  };

  const picker = (label: string, current: string, offerAsk: boolean, onPick: (path: string) => void) => {
    const options = pickerOptions(programs, current, offerAsk);
    return (
      <Select
        label={label}
        value={pickerShown(options, current)}
        choices={options}
        onChange={(v) => {
          if (v !== BROWSE) onPick(v);
          else void browse().then((path) => path !== null && onPick(path));
        }}
      />
    );
  };

  const byExt = byExtOf(values);
  const extensions = Object.keys(byExt).sort((a, b) => a.localeCompare(b));
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const noExt = text(values.transferEditorNoExt);
  const add = () => {
    const parsed = parseExtensions(extText, extensions);
    if (!parsed.ok) {
      setExtMessage(parsed.why);
      return;
    }
    update((s) => parsed.extensions.reduce((doc, ext) => withExtension(doc, ext, extProgram), s));
    setExtText("");
    setExtMessage(null);
  };

  return (
    <span className="sp-stack">
      <table className="sp-editor-table">
        <tbody>
          <tr>
            <td>{t(`${T}editorAllFiles`)}</td>
            <td>{picker(t(`${T}editorAllFiles`), text(values.transferEditor), true, (p) => update((s) => ({ ...s, transferEditor: p })))}</td>
            <td />
          </tr>
          {extensions.map((ext) => (
            <tr key={ext}>
              <td className="sp-mono">.{ext}</td>
              <td>{picker(`.${ext}`, text(byExt[ext]), false, (p) => update((s) => withExtension(s, ext, p)))}</td>
              <td><Button onClick={() => update((s) => withExtension(s, ext, undefined))}>{t(`${T}editorClear`)}</Button></td>
            </tr>
          ))}
          {noExt !== "" && (
            <tr>
              <td>{t(`${T}editorNoExt`)}</td>
              <td>{picker(t(`${T}editorNoExt`), noExt, false, (p) => update((s) => ({ ...s, transferEditorNoExt: p })))}</td>
              <td><Button onClick={() => update((s) => ({ ...s, transferEditorNoExt: "" }))}>{t(`${T}editorClear`)}</Button></td>
            </tr>
          )}
        </tbody>
      </table>
      <small className="sp-hint">{t(`${T}editorHint`)}</small>
      <span className="sp-line">
        <input
          type="text"
          className="sp-text sp-mono"
          aria-label={t(`${T}extensionLabel`)}
          placeholder={t(`${T}extensionPlaceholder`)}
          value={extText}
          onChange={(e) => {
            setExtText(e.target.value);
            setExtMessage(null);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && extText.trim() !== "") {
              e.preventDefault();
              add();
            }
          }}
        />
        {picker(t(`${T}extensionProgram`), extProgram, false, setExtProgram)}
        <Button disabled={extText.trim() === ""} onClick={add}>{t(`${T}extensionAdd`)}</Button>
      </span>
      {extMessage && <small className="sp-error" role="alert">{extMessage}</small>}
      {error && <small className="sp-error" role="alert">{error}</small>}
    </span>
  );
}
