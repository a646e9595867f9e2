import { useCallback, useEffect, useMemo, useState } from "react";
import { useI18n } from "../i18n";
import type { CatalogueServer } from "../frame/catalogue";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import { readAccounts, type AccountSummary, type VaultStatus } from "../vault/model";
import { ExportDialog } from "./ExportDialog";
import { ErrorLine } from "./fields";
import { GenerateDialog } from "./GenerateDialog";
import { ImportDialog } from "./ImportDialog";
import {
  keyMetaOf, keyRows, keyTypeLabel, nameOrHost, protectionBadge, serverLabel, sessionFor, shortFingerprint, sortKeyRows,
  type KeyRow, type OpenSession, type SortColumn,
} from "./model";
import { PublicKeyDialog } from "./PublicKey";
import "./keys.css";

export interface KeyManagerProps {
  readonly api: Facade;
  readonly servers: readonly CatalogueServer[];
  readonly status: VaultStatus | null;
  readonly sessions: readonly OpenSession[];
  /** The vault's accounts changed here. */
  readonly onChanged: () => void;
  readonly onClose: () => void;
  /** The server and user a new key is for, when the manager was opened to add one. */
  readonly forTarget?: { readonly serverId: string; readonly username: string };
}

type Col = SortColumn | "fingerprint" | "protect" | "cert";

/** Columns in order: title, width and minimum width in pixels, collapse rank (0: never hidden), sortable. */
const COLUMNS: readonly { id: Col; title: string; width: number; min: number; collapse: number; sort: boolean }[] = [
  { id: "server", title: "keys.keyManager.colServer", width: 170, min: 110, collapse: 0, sort: true },
  { id: "username", title: "keys.keyManager.colUsername", width: 120, min: 80, collapse: 0, sort: true },
  { id: "type", title: "keys.keyManager.colKind", width: 110, min: 80, collapse: 4, sort: true },
  { id: "fingerprint", title: "keys.keyManager.colFingerprint", width: 170, min: 120, collapse: 3, sort: false },
  { id: "comment", title: "keys.keyManager.colComment", width: 130, min: 90, collapse: 1, sort: true },
  { id: "protect", title: "keys.keyManager.colPassphrase", width: 130, min: 110, collapse: 5, sort: false },
  { id: "cert", title: "keys.keyManager.colCertificate", width: 96, min: 84, collapse: 2, sort: false },
];

type Sub = "import" | "generate" | "public" | "export" | null;

/** The vault's key accounts with import, generation, public keys and private-key export. */
export function KeyManager(props: KeyManagerProps) {
  const { api, servers, onChanged } = props;
  const { t } = useI18n();
  const [accounts, setAccounts] = useState<AccountSummary[] | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [sort, setSort] = useState<{ column: SortColumn; ascending: boolean }>({ column: "server", ascending: true });
  const [sub, setSub] = useState<Sub>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      setAccounts(readAccounts(await api.vault.list()));
      setError(null);
    } catch (e) {
      setError(displayError(e));
    }
  }, [api]);
  useEffect(() => void load(), [load]);

  const rows = useMemo(() => sortKeyRows(keyRows(accounts ?? [], servers), sort.column, sort.ascending), [accounts, servers, sort]);
  const row = rows.find((r) => r.account.id === selected) ?? null;
  const hasKey = row !== null && keyMetaOf(row.account) !== null;

  const saved = (account: AccountSummary, infoKey: string) => {
    setSub(null);
    // Opened to add a key for a server: with one added, back to where it was wanted.
    if (props.forTarget) {
      onChanged();
      props.onClose();
      return;
    }
    void load().then(() => setSelected(account.id));
    setError(null);
    setInfo(t(infoKey, { username: account.username }));
    onChanged();
  };

  const cell = (r: KeyRow, col: Col) => {
    const meta = keyMetaOf(r.account);
    switch (col) {
      case "server":
        return r.server ? nameOrHost(r.server) : <span className="badge keys-badge-warning">{t("keys.keyManager.serverUnset")}</span>;
      case "username":
        return r.account.username;
      case "type":
        return meta ? keyTypeLabel(meta) : r.account.keyPath ? t("keys.keyManager.fileReference") : "-";
      case "fingerprint":
        return meta?.fingerprint ? <span className="keys-mono" data-tip={meta.fingerprint}>{shortFingerprint(meta.fingerprint)}</span> : "-";
      case "comment":
        return meta?.comment ?? "";
      case "protect": {
        const badge = protectionBadge(r.account);
        return badge ? <span className={`badge keys-badge-${badge.tone}`}>{t(badge.key)}</span> : "-";
      }
      case "cert":
        return r.account.hasCertificate === true ? <span className="badge keys-badge-info">{t("keys.keyManager.hasCertificate")}</span> : "-";
    }
  };

  const label = row ? `${row.server ? nameOrHost(row.server) : ""} ${row.account.username}`.trim() : "";
  const session = row ? sessionFor(props.sessions, row.account.serverId) : null;
  return (
    <>
      <Dialog
        title={t("keys.keyManager.title")}
        size="large"
        onClose={props.onClose}
        buttons={[{ id: "close", label: t("common.action.close") }]}
        onButton={props.onClose}
      >
        <div className="keys-toolbar">
          <button type="button" className="button" onClick={() => setSub("import")}>{t("keys.keyManager.import")}</button>
          <button type="button" className="button" onClick={() => setSub("generate")}>{t("keys.keyManager.generate")}</button>
          <span className="keys-toolbar-gap" />
          <button type="button" className="button" disabled={!hasKey} onClick={() => setSub("public")}>{t("keys.keyManager.publicKey")}</button>
          <button type="button" className="button" disabled={!hasKey} data-tip={t("keys.keyManager.needMasterAgain")} onClick={() => setSub("export")}>
            {t("keys.keyManager.exportPrivate")}
          </button>
        </div>
        {accounts !== null && rows.length === 0 ? (
          <div className="empty-state">
            <p>{t("keys.keyManager.emptyTitle")}</p>
            <p className="keys-muted">{t("keys.keyManager.emptyHint")}</p>
          </div>
        ) : (
          <div className="keys-table-wrap">
            <table className="keys-table" aria-label={t("keys.keyManager.listAria")}>
              <thead>
                <tr>
                  {COLUMNS.map((c) => (
                    <th
                      key={c.id}
                      data-collapse={c.collapse || undefined}
                      style={{ width: c.width, minWidth: c.min }}
                      aria-sort={sort.column === c.id ? (sort.ascending ? "ascending" : "descending") : undefined}
                    >
                      {c.sort ? (
                        <button
                          type="button"
                          className="keys-sort"
                          onClick={() => setSort((s) => ({ column: c.id as SortColumn, ascending: s.column === c.id ? !s.ascending : true }))}
                        >
                          {t(c.title)}
                        </button>
                      ) : t(c.title)}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {rows.map((r) => (
                  <tr
                    key={r.account.id}
                    tabIndex={0}
                    aria-selected={r.account.id === selected}
                    data-account={r.account.id}
                    onClick={() => setSelected(r.account.id)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" || e.key === " ") {
                        e.preventDefault();
                        setSelected(r.account.id);
                      }
                    }}
                  >
                    {COLUMNS.map((c) => <td key={c.id} data-collapse={c.collapse || undefined}>{cell(r, c.id)}</td>)}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
        {row?.server && <p className="keys-muted">{serverLabel(row.server)}</p>}
        {info && <p className="keys-muted" role="status">{info}</p>}
        <ErrorLine text={error} />
      </Dialog>

      {sub === "import" && (
        <ImportDialog api={api} servers={servers} status={props.status} {...(props.forTarget ? { prefill: props.forTarget } : {})} onClose={() => setSub(null)} onDone={(a) => saved(a, "keys.keyManager.importedInfo")} />
      )}
      {sub === "generate" && (
        <GenerateDialog
          api={api}
          servers={servers}
          status={props.status}
          sessions={props.sessions}
          {...(props.forTarget ? { prefill: props.forTarget } : {})}
          onClose={() => setSub(null)}
          onDone={(a) => saved(a, "keys.keyManager.generatedInfo")}
        />
      )}
      {sub === "public" && row && <PublicKeyDialog api={api} accountId={row.account.id} label={label} sessionId={session} onClose={() => setSub(null)} />}
      {sub === "export" && row && (
        <ExportDialog
          api={api}
          accountId={row.account.id}
          onClose={() => setSub(null)}
          onExported={(path) => {
            setSub(null);
            setError(null);
            setInfo(t("keys.keyManager.exportedInfo", { path }));
          }}
        />
      )}
    </>
  );
}
