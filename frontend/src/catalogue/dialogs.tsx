import { useMemo, useState } from "react";
import { groupName } from "../frame/catalogue";
import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import { CatalogueIndex, type NodeRef } from "./model";
import "./catalogue.css";

/** The group picker of "Move to group…": the top level and every group in tree order. */
export function MoveDialog(props: {
  index: CatalogueIndex;
  items: readonly NodeRef[];
  onMove: (parent: string | null) => void;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const { index, items } = props;
  const [chosen, setChosen] = useState<string | null>(null);
  const entries = useMemo(() => {
    const out: { id: string; name: string; depth: number }[] = [];
    const walk = (parent: string | null, depth: number) => {
      for (const g of index.groupsIn(parent)) {
        out.push({ id: g.id, name: groupName(g), depth });
        walk(g.id, depth + 1);
      }
    };
    walk(null, 0);
    return out;
  }, [index]);
  const movedGroups = items.filter((i) => i.kind === "group").map((i) => i.id);
  const disabled = (id: string) => index.ancestors(id).some((a) => movedGroups.includes(a));
  const first = items[0];
  const firstGroup = first?.kind === "group" ? index.groups.get(first.id) : undefined;
  const firstName = first ? (first.kind === "group" ? (firstGroup ? groupName(firstGroup) : "") : index.servers.get(first.id)?.name ?? "") : "";
  const title = items.length === 1 ? t("shell.tree.moveTitleOne", { name: firstName }) : t("shell.tree.moveTitleMany", { count: items.length });
  const option = (id: string | null, name: string, depth: number) => {
    const off = id !== null && disabled(id);
    return (
      <li key={id ?? ""} role="option" aria-selected={chosen === id} aria-disabled={off || undefined}
        className={`catalogue-move-option${chosen === id ? " catalogue-selected" : ""}`}
        style={{ paddingLeft: 8 + 14 * (depth + 1) }}
        onClick={() => !off && setChosen(id)}
        onDoubleClick={() => !off && props.onMove(id)}
      >
        {name}
      </li>
    );
  };
  return (
    <Dialog title={title} onClose={props.onClose} initialFocus="move"
      buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "move", label: t("shell.tree.moveButton"), style: "primary" }]}
      onButton={(id) => (id === "move" ? props.onMove(chosen) : props.onClose())}
    >
      <p>{t("shell.tree.moveLead")}</p>
      <ul role="listbox" aria-label={t("shell.tree.moveGroups")} className="catalogue-move-list">
        {option(null, t("shell.tree.moveTop"), -1)}
        {entries.map((e) => option(e.id, e.name, e.depth))}
      </ul>
    </Dialog>
  );
}

export const AI_NOTES_MAX_BYTES = 2048;

/** The AI notes of a group, at most 2048 bytes of UTF-8. */
export function AiNotesDialog(props: { groupName: string; initial: string; onSave: (notes: string) => void; onClose: () => void }) {
  const { t } = useI18n();
  const [text, setText] = useState(props.initial);
  const bytes = new TextEncoder().encode(text).length;
  const over = bytes > AI_NOTES_MAX_BYTES;
  return (
    <Dialog title={t("shell.tree.aiNotesTitle", { group: props.groupName })} onClose={props.onClose}
      buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "save", label: t("shell.tree.save"), style: "primary", disabled: over }]}
      onButton={(id) => (id === "save" ? !over && props.onSave(text) : props.onClose())}
    >
      <textarea className="catalogue-notes" aria-label={t("shell.tree.aiNotesLabel")} value={text} rows={8}
        onChange={(e) => setText(e.target.value)} />
      <p className={over ? "catalogue-over" : "catalogue-muted"}>{t("shell.tree.aiNotesBytes", { used: bytes, max: AI_NOTES_MAX_BYTES })}</p>
    </Dialog>
  );
}
