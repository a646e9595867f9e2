import { useEffect, useMemo, useRef, useState } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import { useToast } from "../ui/toast";
import { readStatus } from "../vault/model";
import {
  DIALOG_ORDER, encrypting, EXPORT_DONE_TOAST, exportRequest, flagOf, groupTick, MIN_PASSWORD, needsArming, openState, pickerShown, toggleRow, treeRows,
  validation, withAllAccounts, withPassword, withSection, withSelected, type ExportPreset, type ExportState,
} from "./exportModel";
import { revealFile } from "./reveal";
import { allows, lockText, SECTION_LABEL_KEYS } from "./sections";
import { StrengthMeter } from "./StrengthMeter";
import "./backup.css";

/** A group's box shows half-ticked when only some of its servers are chosen. */
function TriBox({ tick, disabled, label, onChange }: { tick: "all" | "some" | "none"; disabled: boolean; label: string; onChange: () => void }) {
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (box.current) box.current.indeterminate = tick === "some";
  }, [tick]);
  return (
    <input ref={box} type="checkbox" aria-label={label} aria-checked={tick === "some" ? "mixed" : tick === "all"}
      checked={tick === "all"} disabled={disabled} onChange={onChange} />
  );
}

function ServerPicker({ state, set }: { state: ExportState; set: (s: ExportState) => void }) {
  const { t } = useI18n();
  const { tree } = useFrameState();
  const rows = useMemo(() => treeRows(tree), [tree]);
  const total = tree.servers.length;
  const chosen = tree.servers.filter((s) => state.selected.has(s.id)).length;
  const every = total > 0 && chosen === total;
  return (
    <fieldset className="bk-picker">
      <legend>{t("backup.exportDialog.pickServers")}</legend>
      <div className="bk-picker-head">
        <span>{t("backup.exportDialog.serversSelected", { selected: chosen, total })}</span>
        <button type="button" className="button" disabled={total === 0}
          onClick={() => set(withSelected(state, new Set(every ? [] : tree.servers.map((s) => s.id))))}>
          {t(every ? "backup.exportDialog.deselectAll" : "backup.exportDialog.selectAll")}
        </button>
      </div>
      {rows.length === 0 ? (
        <p className="empty-state">{t("backup.exportDialog.noServers")}</p>
      ) : (
        <ul className="bk-tree" role="tree" aria-label={t("backup.exportDialog.serverTreeLabel")}>
          {rows.map((row) => (
            <li key={`${row.type}:${row.id}`} role="treeitem" aria-selected={row.type === "server" ? state.selected.has(row.id) : undefined}
              style={{ paddingInlineStart: row.depth * 18 }} className={`bk-tree-${row.type}`}>
              <label>
                {row.type === "group" ? (
                  <TriBox tick={groupTick(row.serverIds, state.selected)} disabled={row.serverIds.length === 0} label={row.label}
                    onChange={() => set(withSelected(state, toggleRow(row, state.selected)))} />
                ) : (
                  <input type="checkbox" aria-label={row.label} checked={state.selected.has(row.id)}
                    onChange={() => set(withSelected(state, toggleRow(row, state.selected)))} />
                )}
                <span>{row.label}</span>
                {row.type === "group" && <span className="bk-count">{row.serverIds.length}</span>}
              </label>
            </li>
          ))}
        </ul>
      )}
    </fieldset>
  );
}

/** Writes a backup file: sections, servers, password and, for vault accounts, the master password. */
export function ExportDialog({ preset, onClose }: { preset: ExportPreset; onClose: () => void }) {
  const { t } = useI18n();
  const store = useFrameStore();
  const toast = useToast();
  const { tree, policy, vault } = useFrameState();
  const [state, setState] = useState(() => openState(preset, policy, tree, readStatus(vault)?.masterPasswordEnabled === true));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const set = (next: ExportState) => setState(next);

  useEffect(() => {
    let live = true;
    store.api?.vault.status().then(
      (s) => live && setState((st) => ({ ...st, masterEnabled: readStatus(s)?.masterPasswordEnabled === true })),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [store.api]);

  const problem = validation(state, tree);
  const vaultTicked = state.sections.includes("vault");
  const encrypt = encrypting(state);
  const bothLocked = !allows(policy, "settingsExport") && !allows(policy, "vaultExport");

  const submit = async () => {
    if (busy || problem || !store.api) return;
    if (needsArming(state)) {
      setState({ ...state, armed: true });
      return;
    }
    setBusy(true);
    setError("");
    const request = exportRequest(state, tree);
    setState((s) => ({ ...s, master: "" }));
    try {
      const result = await store.api.backup.export(request);
      if (result === null || result === undefined) return;
      const { path, fileName } = result as { path?: unknown; fileName?: unknown };
      setState((s) => ({ ...s, password: "", confirm: "" }));
      onClose();
      toast.show({
        id: EXPORT_DONE_TOAST,
        tone: "success",
        text: t("shell.app.exportedFile", { fileName: typeof fileName === "string" ? fileName : "" }),
        ...(typeof path === "string" ? { action: { label: t("shell.app.revealFile"), run: () => revealFile(store, toast, path) } } : {}),
      }, { duration: 10_000 });
    } catch (e) {
      setError(displayError(e));
      setState((s) => ({ ...s, armed: false }));
    } finally {
      setBusy(false);
    }
  };

  const anyPassword = state.password !== "" || state.confirm !== "" || state.master !== "";
  return (
    <Dialog
      title={t(preset.titleKey ?? "backup.exportDialog.title")}
      onClose={onClose}
      size="large"
      className="bk-export"
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        {
          id: "export",
          label: busy ? t("backup.exportDialog.exporting") : t(state.armed ? "backup.exportDialog.confirmExport" : "backup.exportDialog.title"),
          style: state.armed ? "danger" : "primary",
          disabled: problem !== null || busy,
          ...(problem ? { title: t(problem.key, problem.args) } : {}),
        },
      ]}
      onButton={(id) => (id === "cancel" ? onClose() : void submit())}
    >
      {bothLocked && <div className="bk-box bk-warning" role="alert">{lockText(policy, "vaultExport")}</div>}
      <fieldset className="bk-fieldset">
        <legend>{t("backup.exportDialog.itemsLegend")}</legend>
        {DIALOG_ORDER.map((section) => {
          const lock = lockText(policy, flagOf(section));
          return (
            <div key={section} className="bk-section-row">
              <label>
                <input type="checkbox" checked={state.sections.includes(section)} disabled={lock !== ""}
                  onChange={(e) => set(withSection(state, section, e.target.checked))} />
                <span>{t(SECTION_LABEL_KEYS[section])}</span>
                {lock !== "" && <span className="bk-lock" data-tip={lock} aria-label={lock}>🔒</span>}
              </label>
              {section === "vault" && <small className="bk-hint">{t("backup.section.vaultHint")}</small>}
              {lock !== "" && <small className="bk-hint">{lock}</small>}
              {/* Under the settings it belongs to, not after the last section. */}
              {section === "settings" && state.sections.includes("settings") && (
                <>
                  <label className="bk-sub">
                    <input type="checkbox" checked={state.includeDevice} onChange={(e) => set({ ...state, includeDevice: e.target.checked })} />
                    <span>{t("backup.exportDialog.includeDevice")}</span>
                  </label>
                  <small className="bk-hint bk-sub">{t("backup.exportDialog.includeDeviceHint")}</small>
                </>
              )}
            </div>
          );
        })}
      </fieldset>
      {pickerShown(state) && <ServerPicker state={state} set={set} />}
      {vaultTicked && state.accounts !== null && (
        <p className="bk-note">
          {t("backup.exportDialog.vaultAccountCount", { count: state.accounts.length })}{" "}
          <button type="button" className="button" onClick={() => set(withAllAccounts(state))}>{t("backup.exportDialog.useAllAccounts")}</button>
        </p>
      )}
      <fieldset className="bk-fieldset">
        <legend>{t("backup.exportDialog.encryptLegend")}</legend>
        <label>
          <input type="checkbox" checked={encrypt} disabled={vaultTicked} onChange={(e) => set({ ...state, encrypt: e.target.checked })} />
          <span>{t("backup.exportDialog.encryptFile")}</span>
        </label>
        <small className="bk-hint">{t(vaultTicked ? "backup.exportDialog.encryptForced" : "backup.exportDialog.encryptOffWarning")}</small>
        {encrypt && (
          <div className="bk-passwords">
            <label className="bk-field">
              <span>{t("backup.exportDialog.password")}</span>
              <input type="password" autoComplete="new-password" value={state.password} onChange={(e) => set(withPassword(state, e.target.value))} />
            </label>
            <small className="bk-hint">{t("backup.exportDialog.passwordMinHint", { min: MIN_PASSWORD })}</small>
            <StrengthMeter password={state.password} />
            <label className="bk-field">
              <span>{t("backup.exportDialog.passwordConfirm")}</span>
              <input type="password" autoComplete="new-password" value={state.confirm} onChange={(e) => set({ ...state, confirm: e.target.value })} />
            </label>
            {state.confirm !== "" && state.confirm !== state.password && (
              <small className="field-error">{t("backup.exportDialog.passwordMismatch")}</small>
            )}
            <small className="bk-warning-text">{t("backup.exportDialog.passwordForgetWarning")}</small>
          </div>
        )}
      </fieldset>
      {vaultTicked && (
        <fieldset className="bk-fieldset">
          <legend>{t("backup.exportDialog.verifyLegend")}</legend>
          {state.masterEnabled ? (
            <>
              <label className="bk-field">
                <span>{t("backup.exportDialog.masterPassword")}</span>
                <input type="password" autoComplete="current-password" value={state.master} onChange={(e) => set({ ...state, master: e.target.value })} />
              </label>
              <small className="bk-hint">{t("backup.exportDialog.masterPasswordHint")}</small>
            </>
          ) : state.armed ? (
            <div className="bk-box bk-error" role="alert">
              <strong>{t("backup.exportDialog.secretsFileTitle")}</strong>
              <p>{t("backup.exportDialog.secretsFileBody")}</p>
            </div>
          ) : (
            <p className="bk-note">{t("backup.exportDialog.noMasterNote")}</p>
          )}
          {state.masterEnabled && state.password !== "" && state.master === state.password && (
            <p className="bk-warning-text">{t("backup.exportDialog.samePasswordWarning")}</p>
          )}
        </fieldset>
      )}
      {error !== "" ? (
        <p className="field-error" role="alert">{error}</p>
      ) : (
        problem && state.sections.length > 0 && anyPassword && <p className="bk-status" role="status">{t(problem.key, problem.args)}</p>
      )}
    </Dialog>
  );
}
