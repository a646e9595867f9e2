import { useEffect, useMemo, useRef, useState, type ReactElement } from "react";
import { groupName, type CatalogueServer, type ServerTree } from "../frame/catalogue";
import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import { Icon } from "../ui/Icon";
import { parseFilter } from "./filter";
import { buildTree, tickOf, viaText, type TreeGroup } from "./tree";
import { Dropdown } from "../ui/Dropdown";
import { accountEndpoint, serverEndpoint } from "../format";
import { gradeWord } from "../guard/model";
import "./batch.css";

export interface TargetSet {
  readonly id: string;
  readonly name: string;
  readonly serverIds: readonly string[];
  readonly filter?: string;
}

export function readSets(value: unknown): TargetSet[] {
  return (Array.isArray(value) ? value : []).flatMap((e) => {
    const s = (typeof e === "object" && e !== null ? e : {}) as Record<string, unknown>;
    if (typeof s.id !== "string" || typeof s.name !== "string") return [];
    const ids = Array.isArray(s.serverIds) ? s.serverIds.filter((x): x is string => typeof x === "string") : [];
    return [{ id: s.id, name: s.name, serverIds: ids, ...(typeof s.filter === "string" ? { filter: s.filter } : {}) }];
  });
}

function Tick({ state, label, disabled, onChange }: {
  readonly state: "all" | "some" | "none"; readonly label: string; readonly disabled: boolean; readonly onChange: () => void;
}) {
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (box.current) box.current.indeterminate = state === "some";
  }, [state]);
  return <input ref={box} type="checkbox" checked={state === "all"} aria-label={label} disabled={disabled} onChange={onChange} />;
}

/** The left column of the batch view: the catalogue with tick boxes, the filter, saved sets and bulk selection. */
export function TargetPicker({ tree, selected, filter, sets, maxTargets, locked, onSelect, onFilter, onSaveSet, onRemoveSet }: {
  readonly tree: ServerTree;
  readonly selected: readonly string[];
  readonly filter: string;
  readonly sets: readonly TargetSet[];
  readonly maxTargets: number | null;
  readonly locked: boolean;
  readonly onSelect: (ids: string[]) => void;
  readonly onFilter: (text: string, set?: readonly string[]) => void;
  readonly onSaveSet: (name: string) => Promise<void>;
  readonly onRemoveSet: (id: string) => void;
}) {
  const { t, lang } = useI18n();
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [chosen, setChosen] = useState("");
  const [saveName, setSaveName] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [askDelete, setAskDelete] = useState(false);
  const parsed = useMemo(() => parseFilter(filter), [filter]);
  const picker = useMemo(() => buildTree(tree, parsed, lang), [tree, parsed, lang]);
  const chosenSet = sets.find((s) => s.id === chosen);
  const selectedSet = useMemo(() => new Set(selected), [selected]);
  const known = useMemo(() => new Set(tree.servers.map((s) => s.id)), [tree.servers]);
  const prod = tree.servers.filter((s) => selectedSet.has(s.id) && s.environment === "prod").length;
  const missing = selected.filter((id) => !known.has(id)).length;
  const filtering = filter.trim() !== "";

  const add = (ids: readonly string[]) => onSelect([...selected, ...ids.filter((id) => !selectedSet.has(id))]);
  const remove = (ids: readonly string[]) => {
    const gone = new Set(ids);
    onSelect(selected.filter((id) => !gone.has(id)));
  };

  const serverRow = (s: CatalogueServer, depth: number) => {
    const via = viaText(tree.servers, s);
    const name = s.name || s.host;
    const place = serverEndpoint(s);
    return (
      <li key={s.id} role="treeitem" aria-selected={selectedSet.has(s.id)} className="bt-server" style={{ paddingLeft: depth * 14 }}>
        <label>
          <input type="checkbox" checked={selectedSet.has(s.id)} disabled={locked} aria-label={t("batch.batchTargets.selectServerAria", { name })}
            onChange={(e) => (e.target.checked ? add([s.id]) : remove([s.id]))} />
          <span className="bt-name" data-tip={`${name} (${accountEndpoint(s.username, s.host, s.port)})`}>{name}</span>
        </label>
        {s.environment && <span className={`badge bt-env bt-env-${s.environment}`}>{gradeWord(s.environment)}</span>}
        {place !== name && <span className="muted bt-host">{place}</span>}
        {via && <span className="muted bt-via">{t("batch.batchTargets.via", { via })}</span>}
      </li>
    );
  };
  const groupRow = (g: TreeGroup, depth: number): ReactElement => {
    const open = filtering || !collapsed.has(g.group.id);
    const state = tickOf(g.ids, selectedSet);
    return (
      <li key={g.group.id} role="treeitem" aria-expanded={open} aria-selected={state === "all"} className="bt-group">
        <div className="bt-group-row" style={{ paddingLeft: depth * 14 }}>
          <button type="button" className="bt-fold" aria-label={t(open ? "batch.batchTargets.collapse" : "batch.batchTargets.expand", { name: groupName(g.group) })}
            onClick={() => setCollapsed((c) => {
              const next = new Set(c);
              if (!next.delete(g.group.id)) next.add(g.group.id);
              return next;
            })}>{open ? "▾" : "▸"}</button>
          <Tick state={state} disabled={locked} label={t("batch.batchTargets.selectGroupAria", { name: groupName(g.group) })}
            onChange={() => (state === "all" ? remove(g.ids) : add(g.ids))} />
          <span aria-hidden="true">📁</span>
          <span className="bt-name">{groupName(g.group)}</span>
          <span className="muted">{g.ids.length}</span>
        </div>
        {open && (
          <ul role="group">
            {g.groups.map((sub) => groupRow(sub, depth + 1))}
            {g.servers.map((s) => serverRow(s, depth + 1))}
          </ul>
        )}
      </li>
    );
  };

  const submitSave = async () => {
    const name = (saveName ?? "").trim();
    if (name === "") return;
    setSaving(true);
    await onSaveSet(name).catch(() => undefined);
    setSaving(false);
    setSaveName(null);
  };

  return (
    <aside className="bt-picker">
      <header className="bt-head">
        <h3>{t("batch.batchTargets.title")}</h3>
        <span className="bt-sr">{t("batch.batchTargets.summary", { count: selected.length, prod })}</span>
        <span className={`badge ${selected.length > 0 ? "tone-accent" : ""}`} aria-hidden="true">
          {t("batch.batchTargets.selectedBadge", { count: selected.length })}
        </span>
        {/* Always laid out, so the first production server ticked does not move the list under the pointer. */}
        <span className={`badge tone-danger${prod > 0 ? "" : " bt-unseen"}`} aria-hidden="true">{t("batch.batchTargets.prodBadge", { count: prod })}</span>
      </header>
      <input type="search" className={`bt-filter bv-mono${parsed.ok ? "" : " invalid"}`} value={filter} aria-label={t("batch.batchTargets.tagFilterAria")}
        aria-invalid={!parsed.ok} placeholder={t("batch.batchTargets.filterPlaceholder")} onChange={(e) => onFilter(e.target.value)} />
      {!parsed.ok && <p className="field-error" role="alert">{t(parsed.error.key, parsed.error.args)}</p>}
      <div className="bt-sets">
        <Dropdown aria-label={t("batch.batchTargets.savedSetsAria")} value={chosen} disabled={locked || sets.length === 0}
          onChange={(id) => {
            setChosen(id);
            const set = sets.find((s) => s.id === id);
            if (!set) return;
            const ids = [...new Set(set.serverIds)];
            if (set.filter !== undefined) onFilter(set.filter, ids);
            else onSelect(ids);
          }}
          options={[
            { value: "", label: t(sets.length === 0 ? "batch.batchTargets.savedSetsNone" : "batch.batchTargets.savedSetsPlaceholder") },
            ...sets.map((s) => ({ value: s.id, label: t("batch.batchTargets.setOption", { name: s.name, count: s.serverIds.length }) })),
          ]} />
        <button type="button" className="button" disabled={locked || selected.length === 0} data-tip={t("batch.batchTargets.saveSet")}
          aria-label={t("batch.batchTargets.saveSet")} onClick={() => setSaveName(chosenSet?.name ?? "")}><Icon name="save" size={14} /></button>
        <button type="button" className="button" disabled={locked || !chosenSet} data-tip={t("batch.batchTargets.deleteSet")}
          aria-label={t("batch.batchTargets.deleteSet")} onClick={() => setAskDelete(true)}><Icon name="trash" size={14} /></button>
      </div>
      <div className="bt-bulk">
        <button type="button" className="button" disabled={locked || picker.ids.length === 0} onClick={() => add(picker.ids)}>
          {t("batch.batchTargets.selectVisible")}
        </button>
        <button type="button" className="button" disabled={locked || selected.length === 0} onClick={() => onSelect([])}>
          {t("batch.batchTargets.clearSelection")}
        </button>
      </div>
      {maxTargets !== null && selected.length > maxTargets && (
        <p className="bt-note tone-danger" role="alert">{t("batch.batchTargets.overLimit", { max: maxTargets })}</p>
      )}
      {missing > 0 && <p className="bt-note muted">{t("batch.batchTargets.missingServers", { count: missing })}</p>}
      {picker.ids.length === 0 ? (
        <div className="empty-state">
          <strong>{t(tree.servers.length > 0 ? "batch.batchTargets.emptyFiltered" : "batch.batchTargets.emptyNone")}</strong>
          <p>{t(tree.servers.length > 0 ? "batch.batchTargets.emptyFilteredHint" : "batch.batchTargets.emptyNoneHint")}</p>
        </div>
      ) : (
        <ul className="bt-tree" role="tree" aria-label={t("batch.batchTargets.serverListAria")} aria-multiselectable="true">
          {picker.groups.map((g) => groupRow(g, 0))}
          {picker.servers.map((s) => serverRow(s, 0))}
        </ul>
      )}
      {saveName !== null && (
        <Dialog title={t("batch.batchTargets.saveSetTitle")} size="small" onClose={() => setSaveName(null)}
          buttons={[
            { id: "cancel", label: t("common.action.cancel") },
            { id: "save", label: t("common.action.save"), style: "primary", disabled: saveName.trim() === "" || saving },
          ]}
          onButton={(id) => (id === "save" ? void submitSave() : setSaveName(null))}>
          <form onSubmit={(e) => {
            e.preventDefault();
            void submitSave();
          }}>
            <label className="field">
              {t("batch.batchTargets.setNameLabel")}
              <input value={saveName} autoFocus onChange={(e) => setSaveName(e.target.value)} />
            </label>
            <p className="muted">
              {filtering
                ? t("batch.batchTargets.saveSetHintFilter", { count: new Set(selected).size, filter: filter.trim() })
                : t("batch.batchTargets.saveSetHint", { count: new Set(selected).size })}
            </p>
          </form>
        </Dialog>
      )}
      {askDelete && chosenSet && (
        <Dialog title={t("batch.batchTargets.deleteSetTitle")} size="small" tone="danger" onClose={() => setAskDelete(false)}
          buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "delete", label: t("common.action.delete"), style: "danger" }]}
          onButton={(id) => {
            setAskDelete(false);
            if (id !== "delete") return;
            setChosen("");
            onRemoveSet(chosenSet.id);
          }}>
          <p>{t("batch.batchTargets.deleteSetMessage", { name: chosenSet.name })}</p>
        </Dialog>
      )}
    </aside>
  );
}
