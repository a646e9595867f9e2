import type { MouseEvent } from "react";
import { useI18n } from "../i18n";
import { fmtDateTime } from "../format";
import type { Facade } from "../ipc/facade";
import type { PolicySnapshot } from "../settings/edit";
import { authLabel, COLUMNS, hostPort, needsExternalMove, serverName, storageBadge, type AccountRow, type Column } from "./accounts";
import { useContentProtection } from "./fields";
import { MASKED_SECRET, requiresExternal, rowRevealAvailability, SECRET_VISIBLE_SECONDS, secretNoun, type AccountSummary, type VaultStatus } from "./model";
import { useCountdown, useWindowBlur } from "./RevealDialog";
import "./vault.css";

const COLUMN_KEYS: Readonly<Record<Column, string>> = {
  server: "vault.vaultDialog.colServerName",
  host: "vault.vaultDialog.colHostPort",
  username: "vault.vaultDialog.colUsername",
  auth: "vault.vaultDialog.colAuth",
  secret: "vault.vaultDialog.colSecret",
  lastUsed: "vault.vaultDialog.colLastUsed",
  updated: "vault.vaultDialog.colModified",
  note: "vault.vaultDialog.colNote",
};

/** A revealed secret in its row: counts down, and hides on leaving the window. */
function InlineSecret({ api, secret, onHide }: { api: Facade; secret: string; onHide: () => void }) {
  const { t } = useI18n();
  useContentProtection(api);
  useWindowBlur(onHide);
  const left = useCountdown(SECRET_VISIBLE_SECONDS, onHide);
  return (
    <>
      <code className="vault-secret" data-secret="">{secret}</code>{" "}
      <small>{t("vault.vaultDialog.secretSecondsLeft", { seconds: left })}</small>
    </>
  );
}

export interface AccountTableProps {
  readonly api: Facade;
  readonly rows: readonly AccountRow[];
  readonly sort: { readonly column: Column; readonly ascending: boolean };
  readonly onSort: (column: Column) => void;
  readonly selected: ReadonlySet<string>;
  readonly status: VaultStatus | null;
  readonly policy: PolicySnapshot | null;
  /** The secret shown in its row, while it is shown. */
  readonly inline: { readonly id: string; readonly secret: string } | null;
  readonly onHideInline: () => void;
  readonly onRowClick: (row: AccountRow, event: MouseEvent) => void;
  readonly onOpen: (account: AccountSummary) => void;
  readonly onMenu: (row: AccountRow, event: MouseEvent) => void;
  readonly onReveal: (account: AccountSummary) => void;
}

/** The vault's accounts as a sortable table with multiple selection and inline reveal. */
export function AccountTable(props: AccountTableProps) {
  const { api, rows, sort, onSort, selected, status, policy, inline, onHideInline, onRowClick, onOpen, onMenu, onReveal } = props;
  const { t } = useI18n();
  const externalOnly = requiresExternal(policy);
  return (
    <div className="vault-table-wrap">
      <table className="vault-table" aria-label={t("vault.vaultModel.accountListAria")} aria-multiselectable="true">
        <thead>
          <tr>
            {COLUMNS.map((c) => (
              <th key={c} className={`vault-col-${c}`} aria-sort={sort.column === c ? (sort.ascending ? "ascending" : "descending") : undefined}>
                <button type="button" className="vault-sort" onClick={() => onSort(c)}>
                  {t(COLUMN_KEYS[c])}
                </button>
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => {
            const { account, server } = row;
            const rowReveal = rowRevealAvailability(status, policy, account);
            return (
              <tr
                key={account.id}
                aria-selected={selected.has(account.id)}
                data-account={account.id}
                onClick={(e) => onRowClick(row, e)}
                onDoubleClick={() => onOpen(account)}
                onContextMenu={(e) => onMenu(row, e)}
              >
                <td className="vault-col-server">{server ? serverName(server) : <span className="badge vault-badge-warning">{t("vault.vaultDialog.noServer")}</span>}</td>
                <td className="vault-col-host">{hostPort(server)}</td>
                <td className="vault-col-username">{account.username}</td>
                <td className="vault-col-auth">{authLabel(account)}</td>
                <td className="vault-col-secret">
                  <span className="badge">{storageBadge(account)}</span>
                  {needsExternalMove(account, externalOnly) && <span className="badge vault-badge-warning">{t("vault.extpmModel.requireExternalMove")}</span>}
                  {rowReveal.visible && (
                    <>
                      {" "}
                      {inline?.id === account.id
                        ? <InlineSecret api={api} secret={inline.secret} onHide={onHideInline} />
                        : <span aria-hidden="true">{MASKED_SECRET}</span>}{" "}
                      <button
                        type="button"
                        className="vault-link"
                        disabled={!rowReveal.enabled}
                        data-tip={rowReveal.hint}
                        aria-label={t("vault.vaultDialog.showSecretAria", { label: secretNoun(account) })}
                        onClick={(e) => {
                          e.stopPropagation();
                          onReveal(account);
                        }}
                      >
                        {t("vault.vaultDialog.showSecret")}
                      </button>
                    </>
                  )}
                </td>
                <td className="vault-col-lastUsed">{account.lastUsedAt ? fmtDateTime(account.lastUsedAt) : "-"}</td>
                <td className="vault-col-updated">{account.updatedAt ? fmtDateTime(account.updatedAt) : "-"}</td>
                <td className="vault-col-note">{account.note ?? ""}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
