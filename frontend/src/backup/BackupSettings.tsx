import { useCallback, useEffect, useState } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { actionHandler } from "../frame/registrations";
import { currentLanguage, useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { Switch } from "../settings/controls";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { policyText } from "../settingsPanes/model";
import { useToast } from "../ui/toast";
import { isRegistryPath, readBackups, readFound, shortPath, toolKey, TOOLS, undoCandidate, type BackupInfo, type Found, type Input } from "./pageModel";
import { revealFile } from "./reveal";
import { allows, localTime, lockText, sourceLabel } from "./sections";
import { importFound, importFromKind } from "./start";
import "./backup.css";

const orNull = (text: string): string | null => (text === "" ? null : text);

/** The export group: the two export dialogs and the CSV list of servers. */
export function ExportSection() {
  const { t } = useI18n();
  const store = useFrameStore();
  const toast = useToast();
  const { policy } = useSettings();
  const exportCsv = async () => {
    try {
      const path = await store.api?.backup.exportCsv(null);
      if (typeof path !== "string") return;
      toast.show({
        tone: "success",
        text: t("shell.app.serverListExported"),
        action: { label: t("shell.app.revealFile"), run: () => void revealFile(store, toast, path) },
      }, { duration: 10_000 });
    } catch (e) {
      toast.show({ tone: "error", text: displayError(e) });
    }
  };
  return (
    <SettingsSection category="backup" groupKey="backup.backupSettings.exportGroup">
      <SettingRow id="backup.exportSettings" description={t("backup.backupSettings.exportSettingsHint")}
        lockText={orNull(lockText(policy, "settingsExport"))}>
        <button type="button" className="button" onClick={() => void actionHandler("backup.exportSettings")?.()}>{t("backup.backupSettings.exportButton")}</button>
      </SettingRow>
      <SettingRow id="backup.exportVault" description={t("backup.backupSettings.exportVaultHint")}
        lockText={orNull(lockText(policy, "vaultExport"))}>
        <button type="button" className="button" onClick={() => void actionHandler("backup.exportVault")?.()}>{t("backup.backupSettings.exportButton")}</button>
      </SettingRow>
      <SettingRow id="backup.exportCsv" description={t("backup.backupSettings.exportCsvHint")}
        lockText={orNull(lockText(policy, "settingsExport"))}>
        <button type="button" className="button" onClick={() => void exportCsv()}>{t("backup.backupSettings.exportCsvButton")}</button>
      </SettingRow>
    </SettingsSection>
  );
}

function FoundList({ found, includePasswords }: { found: readonly Found[]; includePasswords: boolean }) {
  const { t } = useI18n();
  const store = useFrameStore();
  if (found.length === 0) return <p className="empty-state">{t("backup.backupSettings.nothingFound")}</p>;
  return (
    <ul className="bk-found">
      {found.map((f) => {
        const registry = isRegistryPath(f.path);
        return (
          <li key={`${f.kind}:${f.path}`}>
            <strong>{f.label || sourceLabel(f.kind, t)}</strong>
            <span>{t("backup.backupSettings.itemCount", { count: f.count })}</span>
            <span className="bk-path" data-tip={registry ? undefined : f.path}>{registry ? t("backup.backupSettings.registry") : shortPath(f.path)}</span>
            <button type="button" className="button"
              onClick={() => void importFound(store, f.kind, f.path, f.kind === "filezilla" ? includePasswords : undefined)}>
              {t("backup.backupSettings.preview")}
            </button>
          </li>
        );
      })}
    </ul>
  );
}

const INPUT_BUTTON_KEYS: Readonly<Record<Input, string>> = {
  file: "backup.backupSettings.chooseFile", folder: "backup.backupSettings.chooseFolder", zip: "backup.backupSettings.chooseZip",
};
const INPUT_WORD_KEYS: Readonly<Record<Input, string>> = {
  file: "backup.backupSettings.inputFile", folder: "backup.backupSettings.inputFolder", zip: "backup.backupSettings.inputZip",
};

/** The import group: a backup file, the scan of this computer and the other tools' stores. */
export function ImportSection() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { policy } = useSettings();
  const [scan, setScan] = useState<{ busy: boolean; error: string; found: Found[] | null }>({ busy: false, error: "", found: null });
  const [passwords, setPasswords] = useState(false);
  const backupLock = !allows(policy, "settingsImport") && !allows(policy, "vaultImport") ? policyText(policy, "backup.export.lockedByPolicy") : null;
  const toolsLock = orNull(lockText(policy, "importFromOtherTools"));
  const runScan = async () => {
    setScan((s) => ({ ...s, busy: true, error: "" }));
    try {
      setScan({ busy: false, error: "", found: readFound(await store.api?.backup.scan()) });
    } catch (e) {
      setScan({ busy: false, error: displayError(e), found: null });
    }
  };
  return (
    <SettingsSection category="backup" groupKey="backup.backupSettings.importGroup">
      <SettingRow id="backup.import" lockText={backupLock}>
        <button type="button" className="button" onClick={() => void importFromKind(store, "orbackup", "file")}>
          {t("backup.backupSettings.chooseFile")}
        </button>
      </SettingRow>
      <SettingRow id="backup.findHere" lockText={toolsLock}>
        <button type="button" className="button" aria-busy={scan.busy} disabled={scan.busy} onClick={() => void runScan()}>
          {t("backup.backupSettings.findHere")}
        </button>
        {scan.error !== "" && <div className="bk-box bk-error" role="alert">{scan.error}</div>}
        {scan.found && <FoundList found={scan.found} includePasswords={passwords} />}
        {scan.found && <small className="bk-hint">{t("backup.backupSettings.readOnlyNote")}</small>}
      </SettingRow>
      <SettingRow id="backup.importTools" lockText={toolsLock}>
        <ul className="bk-tools">
          {TOOLS.map((tool) => {
            const key = toolKey(tool.kind);
            const hint = t(`backup.tools.${key}Hint`);
            return (
              <li key={tool.kind} data-tool={tool.kind}>
                <strong>{sourceLabel(tool.kind, t)}</strong>
                <small>{t(`backup.tools.${key}Imports`)}</small>
                <small className="bk-hint">
                  {t("backup.backupSettings.accepts", { list: tool.inputs.map((i) => t(INPUT_WORD_KEYS[i])).join(" · ") })}
                </small>
                <span className="bk-tool-buttons">
                  {tool.inputs.map((input) => (
                    <button key={input} type="button" className="button" data-tip={hint}
                      onClick={() => void importFromKind(store, tool.kind, input, tool.kind === "filezilla" ? passwords : undefined)}>
                      {t(INPUT_BUTTON_KEYS[input])}
                    </button>
                  ))}
                </span>
              </li>
            );
          })}
        </ul>
        <label className="bk-sub">
          <Switch checked={passwords} label={t("backup.backupSettings.includePasswords")} onChange={setPasswords} />
          <span>{t("backup.backupSettings.includePasswords")}</span>
          <small className="bk-hint">{t("backup.backupSettings.includePasswordsHint")}</small>
        </label>
      </SettingRow>
    </SettingsSection>
  );
}

function modeLabel(mode: string | null, t: (key: string) => string): string {
  return mode === "merge" || mode === "preferImported" || mode === "newOnly" || mode === "replace" ? t(`backup.mode.${mode}`) : "";
}

/** The undo group: undo of the last import and the snapshots kept before each import. */
export function UndoSection() {
  const { t } = useI18n();
  const store = useFrameStore();
  const toast = useToast();
  const [list, setList] = useState<BackupInfo[] | null>(null);
  const [busy, setBusy] = useState(false);
  const load = useCallback(async () => {
    try {
      setList(readBackups(await store.api?.backup.list()));
    } catch {
      setList([]);
    }
  }, [store]);
  useEffect(() => {
    void load();
    return store.api?.backup.onApplied(() => void load());
  }, [store, load]);
  const language = currentLanguage();
  const candidate = undoCandidate(list ?? []);
  const undo = async () => {
    const answer = await store.confirm(t("backup.backupSettings.undoConfirmTitle"), [
      { id: "cancel", label: t("common.action.cancel") }, { id: "undo", label: t("backup.backupSettings.undo"), style: "danger" },
    ], t("backup.backupSettings.undoConfirmBody"));
    if (answer !== "undo" || !store.api) return;
    setBusy(true);
    try {
      const result = (await store.api.backup.undoLast()) as { vaultLocked?: unknown } | null;
      toast.show({ tone: "success", text: t(result?.vaultLocked === true ? "backup.backupSettings.undoneLocked" : "backup.backupSettings.undone") });
      await load();
    } catch (e) {
      toast.show({ tone: "error", text: displayError(e) });
    } finally {
      setBusy(false);
    }
  };
  const openFolder = async () => {
    try {
      await store.api?.backup.openFolder();
    } catch (e) {
      toast.show({ tone: "error", text: displayError(e) });
    }
  };
  return (
    <SettingsSection category="backup" groupKey="backup.backupSettings.undoGroup">
      <SettingRow id="backup.undo"
        description={candidate
          ? t("backup.backupSettings.undoDescription", { when: localTime(candidate.createdAt, language) })
          : t("backup.backupSettings.nothingToUndo")}>
        <button type="button" className="button" disabled={!candidate || busy} aria-busy={busy} onClick={() => void undo()}>
          {t("backup.backupSettings.undo")}
        </button>
      </SettingRow>
      <SettingRow id="backup.recent" description={t("backup.backupSettings.recentDescription")}>
        <button type="button" className="button" onClick={() => void openFolder()}>{t("backup.backupSettings.openFolder")}</button>
        {list === null ? (
          <p className="bk-hint">{t("backup.backupSettings.loading")}</p>
        ) : list.length === 0 ? (
          <p className="empty-state">{t("backup.backupSettings.noBackups")}</p>
        ) : (
          <ul className="bk-backups">
            {list.map((b) => (
              <li key={b.name} data-backup={b.name}>
                <span>{localTime(b.createdAt, language)}</span>
                <span>{b.source === "undo" ? t("backup.backupSettings.beforeUndo") : sourceLabel(b.source, t)}</span>
                {modeLabel(b.mode, t) !== "" && <span>{modeLabel(b.mode, t)}</span>}
                <code>{b.name}</code>
              </li>
            ))}
          </ul>
        )}
      </SettingRow>
    </SettingsSection>
  );
}
