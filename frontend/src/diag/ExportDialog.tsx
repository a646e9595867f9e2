import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { fmtBytes } from "../format";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import { Icon } from "../ui/Icon";
import {
  categoryTotals, DEFAULT_EXPORT_OPTIONS, folderOf, readExportResult, readPreview, sentOptions,
  type EntryCategory, type ExportOptions, type ExportResult, type Preview,
} from "./exportModel";
import "./diag.css";

const D = "diag.exportDialog.";
const NOTE_MAX = 4000;

interface CheckRowProps {
  readonly label: string;
  readonly checked: boolean;
  readonly description?: string;
  readonly onChange?: (on: boolean) => void;
}

/** A check box row; one without a change handler is fixed. */
function CheckRow({ label, checked, description, onChange }: CheckRowProps) {
  const hint = useId();
  return (
    <div className="check diag-check">
      <label>
        <input
          type="checkbox"
          checked={checked}
          disabled={!onChange}
          {...(description ? { "aria-describedby": hint } : {})}
          onChange={(e) => onChange?.(e.target.checked)}
        />
        <span>{label}</span>
      </label>
      {description && <small id={hint}>{description}</small>}
    </div>
  );
}

function Notice({ tone, children }: { tone: "info" | "error"; children: ReactNode }) {
  return (
    <p className={`diag-notice diag-notice-${tone}`} role={tone === "error" ? "alert" : "status"}>
      {children}
    </p>
  );
}

export interface ExportDialogProps {
  readonly api: Facade;
  readonly onClose: () => void;
}

/** Previews what a diagnostics bundle holds, asks for a file and writes it. */
export function ExportDialog({ api, onClose }: ExportDialogProps) {
  const { t } = useI18n();
  const [options, setOptions] = useState<ExportOptions>(DEFAULT_EXPORT_OPTIONS);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<ExportResult | null>(null);
  const requestNumber = useRef(0);
  const busyNow = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // The note does not change the listing, so only the two switches ask again.
  useEffect(() => {
    const number = ++requestNumber.current;
    api.diag.preview(sentOptions(options)).then(
      (answer) => {
        if (!alive.current || number !== requestNumber.current) return;
        setPreview(readPreview(answer));
        setError("");
      },
      (e: unknown) => {
        if (!alive.current || number !== requestNumber.current) return;
        setError(displayError(e));
      },
    );
  }, [api, options.includeAudit, options.mask]);

  const save = async () => {
    if (busyNow.current || !preview) return;
    busyNow.current = true;
    setBusy(true);
    setError("");
    try {
      const written = readExportResult(await api.diag.export(sentOptions(options)));
      if (alive.current && written) setResult(written);
    } catch (e) {
      if (alive.current) setError(displayError(e));
    } finally {
      busyNow.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const openFolder = async () => {
    if (!result) return;
    setError("");
    try {
      await api.local.open(folderOf(result.path));
    } catch (e) {
      if (alive.current) setError(displayError(e));
    }
  };

  const title = (
    <span className="diag-title">
      <Icon name="download" />
      <span>{t(`${D}title`)}</span>
    </span>
  );

  if (result) {
    return (
      <Dialog title={title} onClose={onClose} className="diag-export-dialog">
        <Notice tone="info">{t(`${D}savedHint`)}</Notice>
        <p className="diag-path">{result.path}</p>
        {error !== "" && <Notice tone="error">{error}</Notice>}
        <footer className="diag-buttons">
          <button type="button" className="button" onClick={() => void openFolder()}>{t(`${D}openFolder`)}</button>
          <button type="button" className="button button-primary" onClick={onClose}>{t("common.action.close")}</button>
        </footer>
      </Dialog>
    );
  }

  const totals = preview ? categoryTotals(preview.entries) : null;
  const sized = (label: string, category: EntryCategory) =>
    totals ? `${label} (${fmtBytes(totals[category].size)})` : label;
  const put = (change: Partial<ExportOptions>) => setOptions((current) => ({ ...current, ...change }));

  return (
    <Dialog title={title} onClose={onClose} className="diag-export-dialog">
      <p>{t(`${D}intro`)}</p>
      <fieldset className="diag-contents">
        <legend>{t(`${D}contents`)}</legend>
        <CheckRow label={sized(t(`${D}item.logs`), "logs")} checked />
        <CheckRow label={sized(t(`${D}item.crash`), "crash")} checked />
        <CheckRow label={sized(t(`${D}item.system`), "system")} checked />
        {totals && totals.connections.count > 0 && (
          <CheckRow label={sized(t(`${D}item.connections`), "connections")} checked />
        )}
        <CheckRow
          label={options.includeAudit ? sized(t(`${D}item.audit`), "audit") : t(`${D}item.audit`)}
          description={t(`${D}item.auditHint`)}
          checked={options.includeAudit}
          onChange={(on) => put({ includeAudit: on })}
        />
        <CheckRow
          label={t(`${D}item.mask`)}
          description={t(`${D}item.maskHint`)}
          checked={options.mask}
          onChange={(on) => put({ mask: on })}
        />
      </fieldset>
      <label className="field diag-note">
        <span>{t(`${D}noteLabel`)}</span>
        <textarea rows={4} maxLength={NOTE_MAX} value={options.note} onChange={(e) => put({ note: e.target.value })} />
      </label>
      <p className="diag-total">
        {preview ? t(`${D}total`, { size: fmtBytes(preview.total) }) : t(`${D}calculating`)}
      </p>
      <p className="diag-muted">{t(`${D}neverIncluded`)}</p>
      {error !== "" && <Notice tone="error">{error}</Notice>}
      <footer className="diag-buttons">
        <button type="button" className="button" onClick={onClose}>{t("common.action.cancel")}</button>
        <button
          type="button"
          className="button button-primary"
          aria-busy={busy}
          disabled={busy || !preview}
          onClick={() => void save()}
        >
          {busy && <span className="diag-spinner" aria-hidden="true" />}
          {t(`${D}save`)}
        </button>
      </footer>
    </Dialog>
  );
}
