import { useRef, useState } from "react";
import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import { isFolder, type FileEntry } from "./entries";
import { FailureList } from "./PermDialog";
import { idChoices, initialIdText, ownerFieldDisabled, ownerRequest, type IdNames, type PathResult } from "./permModel";
import { usePathApply } from "./usePathApply";
import "./sftp.css";

export interface OwnerDialogProps {
  readonly entries: readonly FileEntry[];
  readonly paths: readonly string[];
  readonly names: IdNames;
  apply(paths: readonly string[], uid: number | null, gid: number | null, recursive: boolean): Promise<PathResult[]>;
  onChanged(): void;
  onClose(): void;
}

const BLUR_CLOSE_MS = 120;

function IdField(props: { label: string; value: string; onChange(v: string): void; names: Readonly<Record<string, string>>; mine?: readonly number[]; disabled?: boolean; autoFocus?: boolean }) {
  const [open, setOpen] = useState(false);
  const [at, setAt] = useState(0);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const choices = open ? idChoices(props.names, props.value, props.mine) : [];
  const take = (name: string) => {
    props.onChange(name);
    setOpen(false);
  };
  return (
    <label className="owner-field">
      {props.label}
      <input value={props.value} disabled={props.disabled} autoFocus={props.autoFocus} role="combobox" aria-expanded={open}
        onFocus={() => setOpen(true)}
        onBlur={() => { closeTimer.current = setTimeout(() => setOpen(false), BLUR_CLOSE_MS); }}
        onChange={(e) => { props.onChange(e.target.value); setOpen(true); setAt(0); }}
        onKeyDown={(e) => {
          if (!open || choices.length === 0) return;
          if (e.key === "ArrowDown") setAt((i) => Math.min(i + 1, choices.length - 1));
          else if (e.key === "ArrowUp") setAt((i) => Math.max(i - 1, 0));
          else if (e.key === "Enter") take(choices[at].name);
          else if (e.key === "Escape") setOpen(false);
          else return;
          e.preventDefault();
          e.stopPropagation();
        }} />
      {open && choices.length > 0 && (
        <ul role="listbox" className="owner-choices">
          {choices.map((c, i) => (
            <li key={c.id} role="option" aria-selected={i === at} onMouseDown={(e) => { e.preventDefault(); take(c.name); }}>
              {c.name} <small>({c.id})</small>
            </li>
          ))}
        </ul>
      )}
    </label>
  );
}

export function OwnerDialog(props: OwnerDialogProps) {
  const { t } = useI18n();
  const { names } = props;
  const ownerDisabled = ownerFieldDisabled(names);
  const [owner, setOwner] = useState(() => initialIdText(props.entries.map((e) => e.uid), names.users));
  const [group, setGroup] = useState(() => initialIdText(props.entries.map((e) => e.gid), names.groups));
  const [recursive, setRecursive] = useState(false);
  const { paths, busy, failure, fail, run, retrying } = usePathApply(props.paths, props);
  const hasFolder = props.entries.some(isFolder);
  const noNames = Object.keys(names.users).length === 0 && Object.keys(names.groups).length === 0;

  const apply = async () => {
    const request = ownerRequest(owner, group, names, ownerDisabled);
    if (!request.ok) {
      fail(t(request.key, request.args));
      return;
    }
    await run((todo) => props.apply(todo, request.uid, request.gid, hasFolder && recursive));
  };

  return (
    <Dialog title={t("sftp.chownDialog.title")} onClose={props.onClose} size="small"
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "apply", label: retrying ? t("sftp.chmodDialog.retryFailed") : t("sftp.chmodDialog.apply"), style: "primary", disabled: busy || paths.length === 0 },
      ]}
      onButton={(id) => (id === "apply" ? void apply() : props.onClose())}>
      {ownerDisabled && <p className="owner-banner">{t("sftp.chownDialog.notRootBanner", { account: names.me?.name ?? "" })}</p>}
      {noNames && <p className="owner-note">{t("sftp.chownDialog.noNames")}</p>}
      <IdField label={t("sftp.chownDialog.owner")} value={owner} onChange={setOwner} names={names.users} disabled={ownerDisabled} autoFocus={!ownerDisabled} />
      <IdField label={t("sftp.chownDialog.group")} value={group} onChange={setGroup} names={names.groups} mine={names.me?.gids} autoFocus={ownerDisabled} />
      {hasFolder && (
        <label className="owner-recursive" data-tip={t("sftp.chownDialog.recursiveHint")}>
          <input type="checkbox" checked={recursive} onChange={(e) => setRecursive(e.target.checked)} /> {t("sftp.chownDialog.recursive")}
        </label>
      )}
      {failure && <p role="alert" className="perm-error">{failure.text}</p>}
      {failure && <FailureList failed={failure.failed} />}
    </Dialog>
  );
}
