import { useEffect, useState } from "react";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { Dialog } from "../ui/Dialog";
import { readItems, readProfiles, refOf, type ItemSummary, type Profile } from "./model";
import { Dropdown } from "../ui/Dropdown";
import "./extpm.css";

const SEARCH_DELAY_MS = 250;

/** Picks an item of an open password manager; the answer is the link to store. */
export function ItemPicker(props: {
  readonly api: Facade;
  readonly onPick: (ref: Record<string, unknown>) => void;
  readonly onClose: () => void;
}) {
  const { t } = useI18n();
  const { api } = props;
  const [profiles, setProfiles] = useState<readonly Profile[]>([]);
  const [profileId, setProfileId] = useState("");
  const [query, setQuery] = useState("");
  const [items, setItems] = useState<readonly ItemSummary[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    api.extpm.list().then((value) => {
      const list = readProfiles(value).profiles;
      setProfiles(list);
      setProfileId((id) => id || (list.find((p) => p.status?.state === "unlocked") ?? list[0])?.id || "");
    }, () => undefined);
  }, [api]);

  useEffect(() => {
    if (profileId === "") return;
    let gone = false;
    const timer = window.setTimeout(() => {
      api.extpm.search(profileId, query).then(
        (value) => {
          if (gone) return;
          setProblem(null);
          setItems(readItems(value));
        },
        (e: unknown) => {
          if (gone) return;
          setItems([]);
          setProblem(typeof e === "object" && e !== null && "message" in e ? String((e as { message: unknown }).message) : String(e));
        },
      );
    }, SEARCH_DELAY_MS);
    return () => {
      gone = true;
      window.clearTimeout(timer);
    };
  }, [api, profileId, query]);

  const item = items.find((i) => i.id === chosen);
  return (
    <Dialog
      title={t("extpm.picker.title")}
      onClose={props.onClose}
      buttons={[
        { id: "link", label: t("extpm.picker.link"), style: "primary", disabled: !item },
        { id: "cancel", label: t("common.action.cancel") },
      ]}
      onButton={(id) => (id === "link" && item ? props.onPick(refOf(profileId, item)) : props.onClose())}
    >
      <div className="extpm-picker">
        <Dropdown aria-label={t("extpm.picker.profile")} value={profileId} onChange={setProfileId}
          options={profiles.map((p) => ({ value: p.id, label: p.name }))} />
        <input aria-label={t("extpm.picker.search")} placeholder={t("extpm.picker.search")} value={query} onChange={(e) => setQuery(e.target.value)} />
        {profiles.length === 0 && <p className="extpm-empty">{t("extpm.pane.none")}</p>}
        {problem && <p className="extpm-error" role="alert">{problem}</p>}
        <ul className="extpm-items" role="listbox" aria-label={t("extpm.picker.items")}>
          {items.map((i) => (
            <li key={i.id} role="option" aria-selected={i.id === chosen} className={i.id === chosen ? "selected" : undefined}
              onClick={() => setChosen(i.id)} onDoubleClick={() => props.onPick(refOf(profileId, i))}>
              <span>{i.name}</span>
              {i.username && <span className="extpm-mono">{i.username}</span>}
              {i.vaultName && <span className="badge">{i.vaultName}</span>}
            </li>
          ))}
        </ul>
      </div>
    </Dialog>
  );
}
