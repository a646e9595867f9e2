import { useEffect, useRef, useState } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { actionHandler, type TabViewProps } from "../frame/registrations";
import { currentLanguage, useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import { lazyView } from "../ui/lazyView";
import { readStatus } from "../vault/model";
import { ChangeTable, ImportGrid } from "./ImportGrid";
import {
  actionOf, anyMissingPath, anySecurity, applyRequest, blockedReason, bulkOffers, initialChoice, kindLine, MODES, needsHostKeyConsent,
  readAnswer, readResult, securityToggle, totalCounts, withAction, withBulk, withMode, withSecurity, withSectionChosen, writes,
  type Action, type ApplyResult, type Choice, type Counts, type Mode, type Preview, type PreviewSection, type Row,
} from "./importModel";
import { localTime, readImportRequest, SECTION_LABEL_KEYS, sourceLabel, type ImportRequest } from "./sections";
import { Dropdown } from "../ui/Dropdown";
import "./backup.css";
import "../settings/controls.css";

const UnlockPrompt = lazyView(() => import("../vault/UnlockPrompt").then((m) => m.UnlockPrompt), null);

type Phase =
  | { readonly kind: "loading" }
  | { readonly kind: "password"; readonly error: string }
  | { readonly kind: "unlock"; readonly password: string | null }
  | { readonly kind: "error"; readonly message: string }
  | { readonly kind: "ready"; readonly preview: Preview }
  | { readonly kind: "done"; readonly preview: Preview; readonly result: ApplyResult };

const MODE_KEYS: Readonly<Record<Mode, string>> = {
  merge: "backup.mode.merge", preferImported: "backup.mode.preferImported", newOnly: "backup.mode.newOnly", replace: "backup.mode.replace",
};

function CountsLine({ counts }: { counts: Counts }) {
  const { t } = useI18n();
  const parts = (["new", "different", "same", "policy", "invalid"] as const)
    .filter((k) => counts[k] > 0)
    .map((k) => t("backup.importView.countOf", { label: t(`backup.status.${k}`), count: counts[k] }));
  return <span className="bk-counts">{parts.join(" · ")}</span>;
}

function PasswordDialog({ error, onOpen, onCancel }: { error: string; onOpen: (password: string) => void; onCancel: () => void }) {
  const { t } = useI18n();
  const [password, setPassword] = useState("");
  const open = () => {
    if (password === "") return;
    setPassword("");
    onOpen(password);
  };
  return (
    <Dialog title={t("backup.importView.passwordTitle")} size="small" onClose={onCancel}
      buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "open", label: t("backup.importView.open"), style: "primary", disabled: password === "" }]}
      onButton={(id) => (id === "open" ? open() : onCancel())}>
      <p>{t("backup.importView.passwordLead")}</p>
      <label className="bk-field">
        <span>{t("backup.importView.passwordLabel")}</span>
        <input type="password" autoComplete="off" value={password} onChange={(e) => setPassword(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && open()} />
      </label>
      {error !== "" && <p className="field-error" role="alert">{error}</p>}
    </Dialog>
  );
}

function HostKeyDialog({ row, onConfirm, onCancel }: { row: Row; onConfirm: () => void; onCancel: () => void }) {
  const { t } = useI18n();
  const [consent, setConsent] = useState(false);
  return (
    <Dialog title={t("backup.hostKey.title")} size="medium" tone="danger" icon="warning" onClose={onCancel}
      buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "replace", label: t("backup.hostKey.replace"), style: "danger", disabled: !consent }]}
      onButton={(id) => (id === "replace" ? consent && onConfirm() : onCancel())}>
      <p>{t("backup.hostKey.differs", { label: row.label })}</p>
      <p>{t("backup.hostKey.warning")}</p>
      <dl className="bk-fingerprints">
        <dt>{t("backup.hostKey.trusted")}</dt>
        <dd><code>{row.hostKeyChange?.before}</code></dd>
        <dt>{t("backup.hostKey.fromFile")}</dt>
        <dd><code>{row.hostKeyChange?.after}</code></dd>
      </dl>
      <label>
        <input type="checkbox" checked={consent} onChange={(e) => setConsent(e.target.checked)} />
        <span>{t("backup.hostKey.consent")}</span>
      </label>
    </Dialog>
  );
}

interface SectionProps {
  readonly section: PreviewSection;
  readonly preview: Preview;
  readonly choice: Choice;
  readonly setChoice: (c: Choice) => void;
  readonly askAction: (row: Row, action: Action) => void;
}

function SectionBlock({ section, preview, choice, setChoice, askAction }: SectionProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState(true);
  const [showSame, setShowSame] = useState(false);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const offers = bulkOffers(section);
  const plain = section.rows.filter((r) => !r.security && (showSame || r.status !== "same"));
  const security = section.rows.filter((r) => r.security);
  const sameCount = section.rows.filter((r) => !r.security && r.status === "same").length;
  const toggle = securityToggle(choice, section);
  const label = t(SECTION_LABEL_KEYS[section.section]);
  const expand = (row: Row) => setExpanded((s) => {
    const next = new Set(s);
    if (next.has(row.key)) next.delete(row.key);
    else next.add(row.key);
    return next;
  });
  const grid = (rows: readonly Row[]) => <ImportGrid rows={rows} choice={choice} expanded={expanded} onAction={askAction} onExpand={expand} />;
  return (
    <section className="bk-section" data-section={section.section}>
      <header className="bk-section-head">
        <input type="checkbox" aria-label={label} checked={choice.sections.has(section.section)}
          onChange={(e) => setChoice(withSectionChosen(choice, section.section, e.target.checked))} />
        <button type="button" className="bk-collapse" aria-expanded={open} onClick={() => setOpen(!open)}>
          <strong>{label}</strong> <CountsLine counts={section.counts} />
        </button>
        {offers.length > 0 && (
          <Dropdown className="sc-select" aria-label={t("backup.importView.bulkLabel")} value=""
            onChange={(a) => a !== "" && setChoice(withBulk(choice, section, a as Action))}
            options={[{ value: "", label: t("backup.importView.bulkLabel") }, ...offers.map((a) => ({ value: a, label: t(`backup.importView.bulk.${a}`) }))]} />
        )}
      </header>
      {open && (
        <div className="bk-section-body">
          {sameCount > 0 && (
            <label>
              <input type="checkbox" checked={showSame} onChange={(e) => setShowSame(e.target.checked)} />
              <span>{t("backup.importView.showSame", { sameCount })}</span>
            </label>
          )}
          {plain.length > 0 && grid(plain)}
          {toggle.shown && (
            <div className="bk-security">
              <h4>{t("backup.importView.securityTitle")}</h4>
              <p className="bk-hint">{t("backup.importView.securityHint")}</p>
              <label>
                <input type="checkbox" checked={toggle.checked} disabled={toggle.disabled}
                  onChange={(e) => setChoice(withSecurity(choice, preview, e.target.checked))} />
                <span>{t("backup.importView.securityToggle")}</span>
              </label>
              {grid(security)}
            </div>
          )}
          {section.rows.filter((r) => expanded.has(r.key)).map((r) => <ChangeTable key={r.key} row={r} />)}
        </div>
      )}
    </section>
  );
}

function FileCard({ preview }: { preview: Preview }) {
  const { t } = useI18n();
  const meta = [
    preview.createdAt ? localTime(preview.createdAt, currentLanguage()) : "",
    preview.appVersion ? t("backup.importView.appVersion", { version: preview.appVersion }) : "",
    preview.platform ?? "",
  ].filter((p) => p !== "");
  const kinds = kindLine(preview, (list) => t("backup.importView.skippedKinds", { list }));
  return (
    <div className="bk-card">
      <strong className="bk-file">{preview.fileName}</strong>
      <span>{sourceLabel(preview.source.kind, t)}</span>
      {preview.source.kind === "orbackup" && (
        <span className="badge">{t(preview.encrypted ? "backup.importView.encrypted" : "backup.importView.plain")}</span>
      )}
      {meta.length > 0 && <small className="bk-hint">{meta.join(" · ")}</small>}
      {kinds !== "" && <small className="bk-kinds">{kinds}</small>}
    </div>
  );
}

function WarningBox({ warnings }: { warnings: readonly string[] }) {
  const { t } = useI18n();
  if (warnings.length === 0) return null;
  return (
    <div className="bk-box bk-warning">
      <strong>{t("backup.importView.toCheck")}</strong>
      <ul>{warnings.map((w, i) => <li key={i}>{w}</li>)}</ul>
    </div>
  );
}

/** Whether the vault has a master password now, as the frame last heard. */
const masterEnabled = (vault: unknown) => readStatus(vault)?.masterPasswordEnabled === true;

function ReadyView({ preview, onApplied, onCancel, onStale }: {
  preview: Preview; onApplied: (r: ApplyResult) => void; onCancel: () => void;
  /** The preview no longer holds: read the source again. */
  onStale: () => void;
}) {
  const { t } = useI18n();
  const { api } = useFrameStore();
  const { vault } = useFrameState();
  // Set while this view sets up the master password itself, which makes its own preview no staler.
  const settingUp = useRef(false);
  const [choice, setChoice] = useState(() => initialChoice(preview));
  const [hostKey, setHostKey] = useState<{ row: Row; action: Action } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [masterSet, setMasterSet] = useState(false);
  const word = t("backup.mode.replaceWord");
  const reason = blockedReason(choice, preview, word);
  const count = writes(choice, preview);
  const askAction = (row: Row, action: Action) => {
    if (needsHostKeyConsent(row, action) && actionOf(choice, row) !== action) setHostKey({ row, action });
    else setChoice(withAction(choice, row, action));
  };
  const secrets = preview.vaultSecrets;
  const waitsForMaster = secrets?.needsMaster === true && !masterSet && choice.sections.has("vault");
  // Another window set the master password after this preview was read: the vault now keeps
  // secrets behind that password, so the preview is read again and asks for it when it must.
  const staleMaster = secrets?.needsMaster === true && !masterSet && !settingUp.current && masterEnabled(vault);
  useEffect(() => {
    if (staleMaster) onStale();
  }, [staleMaster]);
  const setUpMaster = async (): Promise<boolean> => {
    settingUp.current = true;
    const made = (await Promise.resolve(actionHandler("vault.requestMasterSetup")?.()).catch(() => false)) === true;
    settingUp.current = false;
    if (made) setMasterSet(true);
    return made;
  };
  const apply = async () => {
    if (busy || reason || !api) return;
    setError("");
    // The window may not have heard yet of a master password set elsewhere.
    if (waitsForMaster && masterEnabled(await api.vault.status().catch(() => null))) {
      onStale();
      return;
    }
    // Secrets are asked for before anything is written, not dropped afterwards.
    if (waitsForMaster && !(await setUpMaster())) {
      setError(t("backup.importView.masterFirst"));
      return;
    }
    setBusy(true);
    try {
      onApplied(readResult(await api.backup.apply(preview.previewId, applyRequest(choice, preview))));
    } catch (e) {
      setError(displayError(e));
    } finally {
      setBusy(false);
    }
  };
  const replace = choice.mode === "replace";
  return (
    <div className="bk-import">
      <h2>{t("backup.importView.title")}</h2>
      <FileCard preview={preview} />
      {!preview.integrityOk && (
        <div className="bk-box bk-warning" role="alert">
          <strong>{t("backup.importView.integrityTitle")}</strong>
          <p>{t("backup.importView.integrityBody")}</p>
        </div>
      )}
      <WarningBox warnings={preview.warnings} />
      {secrets && (secrets.passwords > 0 || secrets.keys > 0) && (
        <div className={waitsForMaster ? "bk-box bk-warning" : "bk-card"}>
          <p>{t(preview.source.kind === "orbackup" ? "backup.importView.vaultSecrets" : "backup.importView.fileSecrets",
            { passwords: secrets.passwords, keys: secrets.keys })}</p>
          {waitsForMaster && (
            <>
              <p>{t("backup.importView.needsMaster")}</p>
              <button type="button" className="button" onClick={() => void setUpMaster()}>{t("backup.importView.setMaster")}</button>
            </>
          )}
        </div>
      )}
      <div className="bk-card bk-mode">
        <label className="bk-field">
          <span>{t("backup.importView.modeLabel")}</span>
          <Dropdown className="sc-select" value={choice.mode} onChange={(m) => setChoice(withMode(choice, preview, m as Mode))}
            options={MODES.map((m) => ({ value: m, label: t(MODE_KEYS[m]) }))} />
        </label>
        <small className="bk-hint">{t(`${MODE_KEYS[choice.mode]}Hint`)}</small>
        {replace && (
          <div className="bk-box bk-error">
            <strong>{t("backup.importView.replaceTitle")}</strong>
            <p>{t("backup.importView.replaceBody")}</p>
            <label className="bk-field">
              <span>{t("backup.importView.replaceConfirmLabel", { word })}</span>
              <input type="text" value={choice.word} onChange={(e) => setChoice({ ...choice, word: e.target.value })} />
            </label>
          </div>
        )}
        {anyMissingPath(preview) && (
          <label>
            <input type="checkbox" checked={choice.clearMissingPaths} onChange={(e) => setChoice({ ...choice, clearMissingPaths: e.target.checked })} />
            <span>{t("backup.importView.clearMissingPaths")}</span>
          </label>
        )}
        <CountsLine counts={totalCounts(preview)} />
      </div>
      {preview.sections.length === 0 && (
        <div className="bk-box">
          <strong>{t("backup.importView.noSectionsTitle")}</strong>
          <p>{t("backup.importView.noSectionsBody")}</p>
        </div>
      )}
      {preview.sections.map((s) => (
        <SectionBlock key={s.section} section={s} preview={preview} choice={choice} setChoice={setChoice} askAction={askAction} />
      ))}
      {anySecurity(preview) && <p className="bk-hint">{t("backup.importView.securitySkipped")}</p>}
      {error !== "" && <p className="field-error" role="alert">{error}</p>}
      <div className="bk-buttons">
        <button type="button" className={`button ${replace ? "button-danger" : "button-primary"}`} disabled={reason !== null} aria-busy={busy}
          onClick={() => void apply()}>
          {replace ? t("backup.importView.applyReplace") : t("backup.importView.apply", { writes: count })}
        </button>
        <button type="button" className="button" onClick={onCancel}>{t("common.action.cancel")}</button>
        {reason && <span className="bk-status" role="status">{t(reason, { word })}</span>}
      </div>
      {hostKey && (
        <HostKeyDialog row={hostKey.row} onCancel={() => setHostKey(null)} onConfirm={() => {
          setChoice(withAction(choice, hostKey.row, hostKey.action));
          setHostKey(null);
        }} />
      )}
    </div>
  );
}

function DoneView({ preview, result, onClose }: { preview: Preview; result: ApplyResult; onClose: () => void }) {
  const { t } = useI18n();
  const lines = [
    t("backup.importView.resultAdded", { count: result.added }),
    t("backup.importView.resultReplaced", { count: result.replaced }),
    t("backup.importView.resultKept", { count: result.kept }),
    ...(result.duplicated > 0 ? [t("backup.importView.resultDuplicated", { count: result.duplicated })] : []),
    ...(result.skippedPolicy > 0 ? [t("backup.importView.resultSkippedPolicy", { count: result.skippedPolicy })] : []),
    ...(result.serversCreated > 0 ? [t("backup.importView.resultServersCreated", { count: result.serversCreated })] : []),
  ];
  return (
    <div className="bk-import bk-done">
      <h2>{t("backup.importView.doneTitle")}</h2>
      <strong className="bk-file">{preview.fileName}</strong>
      <ul className="bk-result">{lines.map((l) => <li key={l}>{l}</li>)}</ul>
      {result.backup !== "" && <p>{t("backup.importView.undoNote")}</p>}
      <WarningBox warnings={result.warnings} />
      <div className="bk-buttons">
        <button type="button" className="button button-primary" onClick={onClose}>{t("common.action.close")}</button>
      </div>
    </div>
  );
}

/** The import tab: reads the source, asks for what it needs, shows the preview and applies the user's choices. */
export function ImportView({ tab }: TabViewProps) {
  const { t } = useI18n();
  const store = useFrameStore();
  const { api } = store;
  const request: ImportRequest | null = readImportRequest(tab.importReq);
  const [phase, setPhase] = useState<Phase>({ kind: "loading" });
  const nonce = request?.nonce;
  // Each read of the source: the first without a password, then again after a password or an unlock.
  const [round, setRound] = useState<{ nonce: number | undefined; password: string | null; seq: number }>({ nonce, password: null, seq: 0 });
  // The preview this tab holds on the back end until it is applied or dropped.
  const pending = useRef<string | null>(null);
  const close = () => void store.closeTab(tab.id);

  useEffect(() => () => {
    if (pending.current !== null) api?.backup.discard(pending.current).catch(() => undefined);
    pending.current = null;
  }, [nonce, api]);

  useEffect(() => {
    if (round.nonce !== nonce) {
      setRound({ nonce, password: null, seq: 0 });
      return;
    }
    if (!request || !api) return;
    let live = true;
    setPhase({ kind: "loading" });
    const args = round.password === null ? [request.source] : [request.source, round.password];
    api.backup.preview(...args).then(
      (value) => {
        const answer = readAnswer(value);
        if (!live) {
          if (answer?.kind === "preview") api.backup.discard(answer.preview.previewId).catch(() => undefined);
          return;
        }
        if (!answer) setPhase({ kind: "error", message: t("backup.importView.badAnswer") });
        else if (answer.kind === "needsPassword") setPhase({ kind: "password", error: answer.error });
        else if (answer.kind === "vaultLocked") setPhase({ kind: "unlock", password: round.password });
        else {
          pending.current = answer.preview.previewId;
          setPhase({ kind: "ready", preview: answer.preview });
        }
      },
      (e) => live && setPhase({ kind: "error", message: displayError(e) }),
    );
    return () => {
      live = false;
    };
    // Only a new request or a new round reads the source again.
  }, [nonce, round, api]);

  const again = (password: string | null) => setRound((r) => ({ nonce, password, seq: r.seq + 1 }));

  switch (phase.kind) {
    case "loading":
      return <div className="bk-import" aria-busy="true"><p>{t("backup.importView.loading")}</p></div>;
    case "password":
      return <div className="bk-import"><PasswordDialog error={phase.error} onCancel={close} onOpen={(p) => again(p)} /></div>;
    case "unlock":
      return (
        <div className="bk-import">
          {api && (
            <UnlockPrompt api={api} status={readStatus(store.getState().vault)} onStatus={(s) => store.acceptVault(s)} stillLockedError={t("backup.importView.vaultLocked")}
              onOutcome={(ok) => (ok ? again(phase.password) : close())} />
          )}
        </div>
      );
    case "error":
      return (
        <div className="bk-import">
          <div className="bk-box bk-error" role="alert">
            <strong>{t("backup.importView.cantOpen")}</strong>
            <p>{phase.message}</p>
          </div>
          <button type="button" className="button" onClick={close}>{t("backup.importView.closeTab")}</button>
        </div>
      );
    case "ready":
      return (
        <ReadyView key={phase.preview.previewId} preview={phase.preview} onCancel={close} onApplied={(result) => {
          pending.current = null;
          setPhase({ kind: "done", preview: phase.preview, result });
        }} onStale={() => {
          if (pending.current !== null) api?.backup.discard(pending.current).catch(() => undefined);
          pending.current = null;
          again(round.password);
        }} />
      );
    case "done":
      return <DoneView preview={phase.preview} result={phase.result} onClose={close} />;
  }
}
