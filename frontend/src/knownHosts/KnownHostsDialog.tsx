import { useEffect, useState } from "react";
import { fmtDateTime } from "../format";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import { filterKnownHosts, readKnownHosts, type KnownHostEntry } from "./model";
import "./knownHosts.css";

export interface KnownHostsDialogProps {
  readonly api: Facade;
  readonly onClose: () => void;
}

const K = "settings.knownHosts.";

/** The trusted host keys and pinned certificates, each with a way to forget it. */
export function KnownHostsDialog({ api, onClose }: KnownHostsDialogProps) {
  const { t } = useI18n();
  const [entries, setEntries] = useState<readonly KnownHostEntry[] | null>(null);
  const [query, setQuery] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<KnownHostEntry | null>(null);

  const load = () =>
    api.knownHosts.list().then((list) => setEntries(readKnownHosts(list)), (e: unknown) => {
      setEntries((old) => old ?? []);
      setError(displayError(e));
    });
  useEffect(() => {
    void load();
    // Listed when the dialog opens; a removal lists again.
  }, [api]);

  const remove = async (entry: KnownHostEntry) => {
    setAsking(null);
    setError(null);
    try {
      await api.knownHosts.remove(entry.id);
    } catch (e) {
      setError(displayError(e));
    }
    await load();
  };

  const shown = entries ? filterKnownHosts(entries, query) : [];
  return (
    <Dialog title={t(`${K}title`)} onClose={onClose} size="large" className="known-hosts"
      buttons={[{ id: "close", label: t("common.action.close") }]} onButton={onClose}>
      <p className="known-hosts-intro">{t(`${K}intro`)}</p>
      {entries !== null && entries.length > 0 && (
        <input className="field known-hosts-search" type="search" value={query} aria-label={t(`${K}search`)}
          placeholder={t(`${K}search`)} onChange={(e) => setQuery(e.target.value)} />
      )}
      {error && <p className="field-error" role="alert">{error}</p>}
      {entries === null ? (
        <p className="known-hosts-empty">{t(`${K}loading`)}</p>
      ) : entries.length === 0 ? (
        <p className="known-hosts-empty">{t(`${K}empty`)}</p>
      ) : shown.length === 0 ? (
        <p className="known-hosts-empty">{t(`${K}noMatch`)}</p>
      ) : (
        <div className="known-hosts-scroll">
          <table className="known-hosts-table">
            <thead>
              <tr>
                <th scope="col">{t(`${K}host`)}</th>
                <th scope="col">{t(`${K}port`)}</th>
                <th scope="col">{t(`${K}keyType`)}</th>
                <th scope="col">{t(`${K}fingerprint`)}</th>
                <th scope="col">{t(`${K}added`)}</th>
                <th scope="col" aria-label={t(`${K}remove`)} />
              </tr>
            </thead>
            <tbody>
              {shown.map((entry) => (
                <tr key={entry.id}>
                  <td className="known-hosts-host" data-tip={entry.host}>{entry.host}</td>
                  <td>{entry.port}</td>
                  <td>{entry.kind ? `${entry.algorithm} (${entry.kind})` : entry.algorithm}</td>
                  <td><code className="known-hosts-fp" data-tip={entry.fingerprint}>{entry.fingerprint}</code></td>
                  <td>{entry.addedAt === null ? "" : fmtDateTime(entry.addedAt)}</td>
                  <td>
                    <button type="button" className="button" aria-label={t(`${K}removeNamed`, { host: entry.host, port: entry.port })}
                      onClick={() => setAsking(entry)}>
                      {t(`${K}remove`)}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {asking && (
        <Dialog title={t(`${K}confirmTitle`)} tone="danger" size="small" onClose={() => setAsking(null)}
          buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "remove", label: t(`${K}remove`), style: "danger" }]}
          initialFocus="cancel"
          onButton={(id) => (id === "remove" ? void remove(asking) : setAsking(null))}>
          <p>{t(`${K}confirmText`, { host: asking.host, port: asking.port })}</p>
        </Dialog>
      )}
    </Dialog>
  );
}
