import { useEffect, useState } from "react";
import { useI18n } from "../i18n";
import { fmtStamp } from "../format";
import { displayError } from "../ipc/request";
import { useFrameStore } from "../frame/FrameContext";
import { readExportSummary, readKeyInfo, type KeyInfo } from "./results";
import "./logs.css";

type Translate = (key: string, args?: Record<string, unknown>) => string;

function keyLines(info: KeyInfo, t: Translate): string[] {
  if (!info.exists) return [t("settings.logging.keyNone")];
  const lines = [t("settings.logging.keyCurrent", { id: info.id ?? "", created: info.created ? fmtStamp(info.created) : "" })];
  if (info.pending) lines.push(t("settings.logging.keyPending", { id: info.pending }));
  if (info.retired > 0) lines.push(t("settings.logging.keyRetired", { count: info.retired }));
  return lines;
}

/** The audit log's sealing key as the back end describes it (never the key itself), with its export. */
export function LogKeyPanel() {
  const { t } = useI18n();
  const api = useFrameStore().api;
  const [key, setKey] = useState<KeyInfo | null>(null);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);

  useEffect(() => {
    let live = true;
    api?.logs.keyInfo().then(
      (k) => live && setKey(readKeyInfo(k)),
      (err: unknown) => live && setResult({ ok: false, text: displayError(err) }),
    );
    return () => {
      live = false;
    };
  }, [api]);

  const exportKey = async () => {
    setResult(null);
    try {
      const saved = readExportSummary(await api!.logs.exportKey());
      if (saved) setResult({ ok: true, text: t("settings.logging.keyExported", { path: saved.path }) });
    } catch (err) {
      setResult({ ok: false, text: displayError(err) });
    }
  };

  return (
    <div className="logs-key">
      {key && keyLines(key, t).map((line) => <p key={line} className="logs-settings-result">{line}</p>)}
      {key && !key.available && <p className="logs-settings-result logs-settings-result-bad">{t("settings.logging.keyUnavailable")}</p>}
      <button type="button" className="button" disabled={!key?.exists} onClick={() => void exportKey()}>{t("settings.logging.keyExport")}</button>
      {result && (
        <p className={`logs-settings-result ${result.ok ? "logs-settings-result-ok" : "logs-settings-result-bad"}`} role="status">{result.text}</p>
      )}
    </div>
  );
}
