import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { displayChord } from "../commands/chords";
import type { ResolvedCommand } from "../commands/registry";
import { useCommands } from "../commands/useCommands";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import type { TabViewProps } from "../frame/registrations";
import { useI18n } from "../i18n";
import { effectiveTerminal } from "../terminal/settings";
import { GUIDE_EN } from "./guide.en";
import { GUIDE_KO } from "./guide.ko";
import { blockTexts, markWords, parseInline, queryWords, sectionMatches, type Block, type Guide, type LiveTable, type Section } from "./guide";
import { keySettingsOf, OTHER_KEYS, shortcutRows, terminalKeyRows, type ShortcutGroupRows, type TerminalKeyRow } from "./keyTables";
import { placesOf, type Place } from "./places";
import "./help.css";

/** The guide in the interface language; languages without a guide of their own read the English one. */
function guideFor(language: string): Guide {
  return language === "ko" ? GUIDE_KO : GUIDE_EN;
}

/** What the live tables show, worked out once per render. */
interface Live {
  readonly shortcuts: readonly ShortcutGroupRows[];
  readonly terminalKeys: readonly TerminalKeyRow[];
  readonly places: readonly Place[];
  readonly mac: boolean;
  /** A command's shortcut as text, for tokens in the guide's texts; null when it has none. */
  readonly chordOf: (id: string) => { keys: string; terminalKeys?: string } | null;
}

function chordLookup(commands: readonly ResolvedCommand[], mac: boolean): Live["chordOf"] {
  const byId = new Map(commands.map((c) => [c.id, c]));
  return (id) => {
    const shortcut = byId.get(id)?.shortcut;
    if (!shortcut?.keys) return null;
    const inTerminal = shortcut.terminalSafe === true || (mac && shortcut.terminalSafeMac === true);
    return {
      keys: displayChord(shortcut.keys, mac),
      ...(!inTerminal && shortcut.terminalKeys ? { terminalKeys: displayChord(shortcut.terminalKeys, mac) } : {}),
    };
  };
}

/** The diagnostic log's folder as the back end reports it; null until it answers. */
function useDiagDir(): string | null {
  const store = useFrameStore();
  const [dir, setDir] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    store.api?.diag.status().then(
      (status) => {
        const value = (status as { dir?: unknown } | null)?.dir;
        if (live && typeof value === "string") setDir(value);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [store]);
  return dir;
}

/** The user guide tab: a table of contents with a search, and the guide's sections. */
export function HelpView(_props: TabViewProps) {
  const { t, lang } = useI18n();
  const commands = useCommands();
  const { info, settings, policy, appInfo } = useFrameState();
  const diagDir = useDiagDir();
  const [query, setQuery] = useState("");
  const prefix = useId();
  const toc = useRef<HTMLOListElement>(null);

  const mac = info.platform === "darwin";
  const guide = guideFor(lang);
  const live: Live = {
    shortcuts: shortcutRows(commands, mac),
    terminalKeys: terminalKeyRows(keySettingsOf(effectiveTerminal(settings, undefined, policy, info.platform ?? "linux"))),
    places: placesOf(typeof appInfo?.dataDir === "string" ? appInfo.dataDir : "", settings, diagDir),
    mac,
    chordOf: chordLookup(commands, mac),
  };
  const words = useMemo(() => queryWords(query), [query]);
  const commandText = (id: string) => {
    const chord = live.chordOf(id);
    return chord ? `${chord.keys} ${chord.terminalKeys ?? ""}` : "";
  };
  const shown = guide.filter((section) => sectionMatches(section, words, commandText, liveTexts(section, live, t)));
  const headingId = (id: string) => `${prefix}-${id}`;

  const go = (id: string) => {
    const heading = document.getElementById(headingId(id));
    if (!heading) return;
    heading.scrollIntoView?.({ block: "start" });
    heading.focus({ preventScroll: true });
  };

  const onTocKey = (event: KeyboardEvent<HTMLOListElement>) => {
    const buttons = [...(toc.current?.querySelectorAll("button") ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (at < 0) return;
    const next = event.key === "ArrowDown" ? at + 1 : event.key === "ArrowUp" ? at - 1
      : event.key === "Home" ? 0 : event.key === "End" ? buttons.length - 1 : null;
    if (next === null) return;
    event.preventDefault();
    buttons[Math.max(0, Math.min(buttons.length - 1, next))]?.focus();
  };

  const onSearchKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.nativeEvent.isComposing && shown[0]) {
      event.preventDefault();
      go(shown[0].id);
    } else if (event.key === "Escape" && query !== "") {
      event.preventDefault();
      event.stopPropagation();
      setQuery("");
    }
  };

  return (
    <div className="help-view">
      <nav className="help-nav" aria-label={t("help.view.contents")}>
        <div className="help-search">
          <input
            type="search"
            value={query}
            placeholder={t("help.view.search")}
            aria-label={t("help.view.search")}
            data-esc-own=""
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={onSearchKey}
          />
        </div>
        <p className="help-count" role="status">
          {words.length > 0 && shown.length > 0 ? t("help.view.matches", { count: shown.length }) : ""}
        </p>
        <ol className="help-toc" ref={toc} onKeyDown={onTocKey}>
          {shown.map((section) => (
            <li key={section.id}>
              <button type="button" onClick={() => go(section.id)}>{section.title}</button>
            </li>
          ))}
        </ol>
      </nav>
      <article className="help-body" tabIndex={0} aria-label={t("shell.app.helpTabTitle")}>
        {shown.length === 0 && <p className="help-empty">{t("help.view.noMatch", { query: query.trim() })}</p>}
        {shown.map((section) => (
          <section key={section.id} className="help-section" aria-labelledby={headingId(section.id)} data-section={section.id}>
            <h2 id={headingId(section.id)} tabIndex={-1}>{marked(section.title, words)}</h2>
            {section.blocks.map((block, i) => (
              <BlockView key={i} block={block} words={words} live={live} />
            ))}
          </section>
        ))}
      </article>
    </div>
  );
}

type Translate = ReturnType<typeof useI18n>["t"];

/** The texts a section's live tables show, so that a search finds them too. */
function liveTexts(section: Section, live: Live, t: Translate): string[] {
  const out: string[] = [];
  for (const block of section.blocks) {
    if (!("table" in block)) continue;
    if (block.table === "shortcuts") {
      for (const group of live.shortcuts) {
        for (const row of group.rows) out.push(t(`shell.shortcut.${row.key}`), row.keys, row.terminalKeys ?? "");
      }
    } else if (block.table === "terminalKeys") {
      for (const row of live.terminalKeys) out.push(t(`help.terminalKeys.${row.id}`), row.chord);
    } else if (block.table === "otherKeys") {
      for (const row of OTHER_KEYS) out.push(t(`help.otherKeys.${row.id}`), ...row.keys);
    } else {
      for (const place of live.places) out.push(t(`help.places.${place.id}`), place.dir);
    }
  }
  return out;
}

function marked(text: string, words: readonly string[]): ReactNode {
  return markWords(text, words).map((piece, i) => (piece.hit ? <mark key={i}>{piece.text}</mark> : piece.text));
}

function InlineText({ text, words, live }: { text: string; words: readonly string[]; live: Live }) {
  const { t } = useI18n();
  return (
    <>
      {parseInline(text).map((piece, i) => {
        switch (piece.t) {
          case "text": return <span key={i}>{marked(piece.text, words)}</span>;
          case "name": return <strong key={i}>{marked(piece.text, words)}</strong>;
          case "code": return <code key={i}>{marked(piece.text, words)}</code>;
          case "key": return <kbd key={i}>{marked(piece.text, words)}</kbd>;
          case "command": {
            const chord = live.chordOf(piece.id);
            if (!chord) return <span key={i} className="help-no-key">({t("help.view.noShortcut")})</span>;
            return (
              <span key={i} data-command={piece.id}>
                <kbd>{marked(chord.keys, words)}</kbd>
                {chord.terminalKeys && <> {marked(t("shell.welcome.inTerminal", { chord: chord.terminalKeys }), words)}</>}
              </span>
            );
          }
        }
      })}
    </>
  );
}

function BlockView({ block, words, live }: { block: Block; words: readonly string[]; live: Live }) {
  if ("table" in block) return <LiveTableView table={block.table} live={live} />;
  if ("p" in block) return <p><InlineText text={block.p} words={words} live={live} /></p>;
  return <ul>{blockTexts(block).map((text, i) => <li key={i}><InlineText text={text} words={words} live={live} /></li>)}</ul>;
}

function LiveTableView({ table, live }: { table: LiveTable; live: Live }) {
  const { t } = useI18n();
  const head = (
    <thead>
      <tr>
        <th scope="col">{t("help.shortcuts.action")}</th>
        <th scope="col">{t("help.shortcuts.keys")}</th>
      </tr>
    </thead>
  );
  if (table === "shortcuts") {
    return (
      <>
        {live.shortcuts.map((group) => (
          <table key={group.group} className="help-table" data-table="shortcuts" data-group={group.group}>
            <caption>{t(`shell.shortcutGroup.${group.group}`)}</caption>
            {head}
            <tbody>
              {group.rows.map((row) => (
                <tr key={row.key} data-command={row.command}>
                  <td>{t(`shell.shortcut.${row.key}`)}</td>
                  <td>
                    <kbd>{row.keys}</kbd>
                    {row.terminalKeys && <> {t("shell.welcome.inTerminal", { chord: row.terminalKeys })}</>}
                    {row.notInTerminal && <> {t("help.shortcuts.notInTerminal")}</>}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        ))}
      </>
    );
  }
  if (table === "terminalKeys") {
    return (
      <table className="help-table" data-table="terminalKeys">
        {head}
        <tbody>
          {live.terminalKeys.map((row) => (
            <tr key={`${row.id}-${row.chord}`} data-chord={row.chord}>
              <td>{t(`help.terminalKeys.${row.id}`)}</td>
              <td><kbd>{displayChord(row.chord, live.mac)}</kbd></td>
            </tr>
          ))}
        </tbody>
      </table>
    );
  }
  if (table === "otherKeys") {
    return (
      <table className="help-table" data-table="otherKeys">
        {head}
        <tbody>
          {OTHER_KEYS.map((row) => (
            <tr key={row.id}>
              <td>{t(`help.otherKeys.${row.id}`)}</td>
              <td>{row.keys.map((k, i) => <span key={k}>{i > 0 && " "}<kbd>{k}</kbd></span>)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    );
  }
  if (live.places.length === 0) return <p className="help-no-key">{t("help.places.unknown")}</p>;
  return (
    <table className="help-table" data-table="places">
      <thead>
        <tr>
          <th scope="col">{t("help.places.what")}</th>
          <th scope="col">{t("help.places.folder")}</th>
        </tr>
      </thead>
      <tbody>
        {live.places.map((place) => (
          <tr key={place.id} data-place={place.id}>
            <td>{t(`help.places.${place.id}`)}</td>
            <td><code>{place.dir}</code></td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
