import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { loadAllLanguages, useI18n } from "../i18n";
import { recentCommands, runCommand } from "../commands/registry";
import { useCommands } from "../commands/useCommands";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { section } from "../settings/edit";
import { Icon } from "../ui/Icon";
import { pushLayer } from "../ui/layers";
import { paletteItems, paletteSections, QUICK_CONNECT_PREFIX, recentIds } from "./items";

function marked(title: string, positions: readonly number[]): ReactNode {
  if (positions.length === 0) return title;
  const set = new Set(positions);
  return title.split("").map((c, i) => (set.has(i) ? <mark key={i}>{c}</mark> : c));
}

/** The command palette: a search over every command, server and setting of the window. */
export function Palette() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { tree, settings, info } = useFrameState();
  const commands = useCommands();
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const list = useRef<HTMLUListElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const close = () => store.setPaletteOpen(false);

  const [opener] = useState(() => document.activeElement);
  useEffect(() => pushLayer(() => store.setPaletteOpen(false), opener, box.current, true), [store, opener]);

  // Each command is found by its names in every interface language; a palette
  // opened before the other languages' texts arrived lists again once they are in.
  const [, setTextsIn] = useState(0);
  useEffect(() => {
    let open = true;
    void loadAllLanguages().then(() => open && setTextsIn((n) => n + 1));
    return () => {
      open = false;
    };
  }, []);

  // The entries are made once per change of the frame, not at every key.
  const items = useMemo(
    () => paletteItems(commands, { servers: tree.servers, mac: info.platform === "darwin", ctrlW: section(settings, "terminal").ctrlW }),
    [commands, tree, settings, info],
  );
  const sections = useMemo(
    () => paletteSections(items, query, recentIds(recentCommands(), tree.servers), tree.servers),
    [items, tree, query],
  );
  const flat = sections.flatMap((s) => s.items);
  const firstEnabled = flat.findIndex((i) => !i.disabled);

  // The selection only ever rests on an entry that can run.
  useEffect(() => setSelected(firstEnabled), [query]);
  useLayoutEffect(() => {
    list.current?.querySelector<HTMLElement>("[aria-selected=true]")?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);

  const run = (index: number) => {
    const item = flat[index];
    if (!item || item.disabled) return;
    close();
    if (item.id.startsWith(QUICK_CONNECT_PREFIX)) void store.quickConnect(item.id.slice(QUICK_CONNECT_PREFIX.length));
    else void runCommand(item.id);
  };

  const step = (direction: 1 | -1) => {
    if (flat.every((i) => i.disabled)) return;
    let next = selected < 0 ? (direction === 1 ? -1 : 0) : selected;
    do next = (next + direction + flat.length) % flat.length;
    while (flat[next]!.disabled);
    setSelected(next);
  };

  let index = -1;
  return (
    <div className="palette-backdrop" data-modal="" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div ref={box} className="palette" role="dialog" aria-modal="true" aria-label={t("common.commandPalette.placeholder")}>
        <input
          autoFocus
          className="palette-input"
          role="combobox"
          aria-expanded="true"
          aria-controls="palette-list"
          placeholder={t("common.commandPalette.placeholder")}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") step(1);
            else if (e.key === "ArrowUp") step(-1);
            else if (e.key === "Enter" && !e.nativeEvent.isComposing) run(selected);
            else if (e.key === "Tab") e.preventDefault();
            else return;
            e.preventDefault();
          }}
        />
        <ul id="palette-list" ref={list} role="listbox" className="palette-list">
          {flat.length === 0 && <li className="palette-empty">{t("common.commandPalette.empty")}</li>}
          {sections.map((s, si) => (
            <li key={`${s.heading}:${si}`} role="presentation">
              <div className="palette-heading" role="presentation">{s.heading}</div>
              <ul role="group" aria-label={s.heading}>
                {s.items.map((item) => {
                  index++;
                  const at = index;
                  const reasonId = `palette-why-${at}`;
                  return (
                    <li
                      key={item.id}
                      role="option"
                      aria-selected={at === selected}
                      aria-disabled={item.disabled}
                      {...(item.disabledReason ? { "aria-describedby": reasonId, "data-tip": item.disabledReason } : {})}
                      className={`palette-item${item.disabled ? " palette-item-disabled" : ""}`}
                      onMouseMove={() => !item.disabled && at !== selected && setSelected(at)}
                      onClick={() => run(at)}
                    >
                      {item.icon && <span className="palette-icon"><Icon name={item.icon === "terminal" ? "terminal" : "gear"} size={14} /></span>}
                      <span className="palette-title">{marked(item.title, item.positions)}</span>
                      {item.hint && <span className="palette-hint">{item.hint}</span>}
                      {item.disabledReason && <span id={reasonId} className="palette-why">{item.disabledReason}</span>}
                      {item.shortcut && <kbd>{item.shortcut}</kbd>}
                    </li>
                  );
                })}
              </ul>
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
