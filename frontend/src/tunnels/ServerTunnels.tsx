import { useRef, useState } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import type { Facade } from "../ipc/facade";
import type { ServerTree } from "../frame/catalogue";
import { Card } from "../serverEditor/fields";
import { useFocusHandOn } from "../ui/focusHandOn";
import { addRule, MAX_RULES, readRules, removeRule, writeRule, type ForwardRule } from "../serverEditor/forwards";
import type { PolicySnapshot, Settings } from "../settings/edit";
import { section } from "../settings/edit";
import { RuleDialog } from "./RuleDialog";
import { bindText, errorText, kindText, policyRefusal, ruleTitle, targetText, tunnelsPolicy } from "./rules";
import "./tunnels.css";
import "../serverEditor/serverEditor.css";

export interface ServerTunnelsProps {
  /** The id of the server being edited; empty while it has never been saved. */
  readonly serverId: string;
  readonly rules: readonly ForwardRule[];
  readonly onRules: (rules: readonly ForwardRule[]) => void;
  readonly api: Facade;
  readonly tree: ServerTree;
  readonly policy: PolicySnapshot | null;
  readonly settings: Settings | null;
  readonly platform?: string;
}

const same = (a: ForwardRule, b: ForwardRule) => JSON.stringify(writeRule(a)) === JSON.stringify(writeRule(b));

/** The server editor's Tunnels tab: the server's saved rules, added and edited in the rule dialog, and opened from here. */
export function ServerTunnels(props: ServerTunnelsProps) {
  const { t } = useI18n();
  const { rules } = props;
  const [editing, setEditing] = useState<{ rule?: ForwardRule } | null>(null);
  const [opening, setOpening] = useState<ReadonlySet<string>>(new Set());
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);

  const stored = props.serverId === "" ? undefined : props.tree.servers.find((s) => s.id === props.serverId);
  const savedRules = stored ? readRules(stored.forwards) : [];
  const canOpen = (rule: ForwardRule) => savedRules.some((r) => r.id === rule.id && same(r, rule)) && !opening.has(rule.id);

  const open = async (rule: ForwardRule) => {
    setOpening((s) => new Set(s).add(rule.id));
    setResult(null);
    try {
      const answer = ((await props.api.tunnels.open({ serverId: props.serverId, ruleId: rule.id })) ?? {}) as Record<string, unknown>;
      if (answer.ok === true) setResult({ ok: true, text: t("server.tunnels.opened", { bind: bindText(rule) }) });
      else {
        const hint = typeof answer.suggestPort === "number" ? ` ${t("server.tunnels.suggestPort", { port: answer.suggestPort })}` : "";
        setResult({ ok: false, text: errorText(answer.code, answer.message) + hint });
      }
    } catch (error) {
      setResult({ ok: false, text: displayError(error) });
    } finally {
      setOpening((s) => {
        const next = new Set(s);
        next.delete(rule.id);
        return next;
      });
    }
  };

  const othersOf = (id: string | undefined) => [
    ...rules.filter((r) => r.id !== id),
    ...props.tree.servers.filter((s) => s.id !== props.serverId).flatMap((s) => readRules(s.forwards)),
  ];

  // A deleted rule's row takes the focus with it: the next rule's delete button takes it over, else the add button.
  const card = useRef<HTMLSpanElement>(null);
  const handOn = useFocusHandOn();
  const remove = (rule: ForwardRule, at: number) => {
    props.onRules(removeRule(rules, rule.id));
    const table = () => card.current?.closest(".se-card")?.querySelector(".tunnel-table");
    handOn(() => table()?.querySelectorAll<HTMLElement>("[data-delete-rule]")[at], () => card.current?.querySelector("button"));
  };

  return (
    <Card title={
      <span className="tunnel-tab-head" ref={card}>
        {t("server.tunnels.groupTitle")}
        <button type="button" className="button" disabled={rules.length >= MAX_RULES} onClick={() => setEditing({})}>
          + {t("server.tunnels.addButton")}
        </button>
      </span>
    }>
      <p className="se-note">{t("server.tunnels.description")}</p>
      {rules.length === 0 ? (
        <div className="empty-state">
          <p className="tunnel-empty-title">{t("server.tunnels.emptyTitle")}</p>
          <p>{t("server.tunnels.emptyDescription")}</p>
        </div>
      ) : (
        <table className="tunnel-table" aria-label={t("server.tunnels.rulesAria")}>
          <thead>
            <tr>
              <th>{t("server.tunnels.colName")}</th>
              <th>{t("server.tunnels.colKind")}</th>
              <th>{t("server.tunnels.colListen")}</th>
              <th>{t("server.tunnels.colTarget")}</th>
              <th>{t("server.tunnels.colAutoStart")}</th>
              <th>{t("server.tunnels.colActions")}</th>
            </tr>
          </thead>
          <tbody>
            {rules.map((rule, at) => {
              const title = ruleTitle(rule);
              const refused = policyRefusal(rule, tunnelsPolicy(props.policy));
              const openable = canOpen(rule) && refused === null;
              return (
                <tr key={rule.id}>
                  <td>{title}{refused && <div className="se-note">{refused}</div>}</td>
                  <td>{kindText(rule.kind)}</td>
                  <td>{t(rule.kind === "remote" ? "server.tunnels.serverBind" : "server.tunnels.pcBind", { bind: bindText(rule) })}</td>
                  <td>
                    {rule.kind === "dynamic" ? "SOCKS5"
                      : t(rule.kind === "remote" ? "server.tunnels.pcTarget" : "server.tunnels.serverSideTarget", { target: targetText(rule) })}
                  </td>
                  <td>{rule.autoStart && <span className="badge">{t("server.tunnels.autoBadge")}</span>}</td>
                  <td className="tunnel-table-actions">
                    <button type="button" className="button" disabled={!openable} data-tip={openable ? undefined : refused ?? t("server.tunnels.openNeedsSave")}
                      onClick={() => void open(rule)}>
                      {t("common.action.open")}
                    </button>
                    <button type="button" className="button" aria-label={t("server.tunnels.editAria", { rule: title })} onClick={() => setEditing({ rule })}>✎</button>
                    <button type="button" className="button" aria-label={t("server.tunnels.deleteAria", { rule: title })} data-delete-rule=""
                      onClick={() => remove(rule, at)}>✕</button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {result && <p className={result.ok ? "tunnel-ok" : "field-error"} role={result.ok ? "status" : "alert"}>{result.text}</p>}
      {editing && (
        <RuleDialog title={t(editing.rule ? "server.tunnels.editTitle" : "server.tunnels.addTitle")}
          {...(editing.rule ? { initial: editing.rule } : {})}
          policy={tunnelsPolicy(props.policy)} confirmNonLoopback={section(props.settings, "tunnels").confirmNonLoopback !== false}
          others={othersOf(editing.rule?.id)} {...(props.platform ? { platform: props.platform } : {})}
          checkPort={(host, port) => props.api.tunnels.checkPort(host, port)}
          onSubmit={async (form) => {
            const at = rules.findIndex((r) => r.id === form.id);
            props.onRules(at >= 0 ? rules.map((r, i) => (i === at ? form : r)) : addRule(rules, form));
            setEditing(null);
          }}
          onClose={() => setEditing(null)} />
      )}
    </Card>
  );
}
