import type { ISearchOptions, SearchAddon } from "@xterm/addon-search";
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { readFindFlags, writeFindFlags, type FindFlags } from "../storage/local";
import type { Theme } from "../theme/keys";

const hex = (v: string | undefined, d: string) => (v && /^#[0-9a-fA-F]{6}$/.test(v) ? v : d);

/** Match colours from the theme: blue for every match when highlighting all, yellow for the active one. */
export function searchOptions(flags: FindFlags, theme: Theme): ISearchOptions {
  const c = theme.terminal;
  const match = flags.highlightAll ? hex(c.blue ?? c.brightBlue ?? c.selectionBackground, "#3465a4") : hex(c.background, "#000000");
  const activeMatch = hex(c.yellow ?? c.brightYellow ?? c.foreground, "#c4a000");
  return {
    caseSensitive: flags.caseSensitive,
    wholeWord: flags.wholeWord,
    regex: flags.regex,
    incremental: true,
    decorations: {
      matchBackground: match, matchOverviewRuler: match,
      activeMatchBackground: activeMatch, activeMatchColorOverviewRuler: activeMatch,
    },
  };
}

export function validRegex(text: string): boolean {
  try {
    new RegExp(text);
    return true;
  } catch {
    return false;
  }
}

export interface FindBarProps {
  readonly search: SearchAddon;
  readonly theme: Theme;
  readonly onClose: () => void;
}

export function FindBar({ search, theme, onClose }: FindBarProps) {
  const { t } = useI18n();
  const [text, setText] = useState("");
  const [flags, setFlags] = useState(readFindFlags);
  const [result, setResult] = useState<{ index: number; count: number } | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const invalid = flags.regex && text !== "" && !validRegex(text);

  useEffect(() => field.current?.focus(), []);
  useEffect(() => {
    const sub = search.onDidChangeResults(({ resultIndex, resultCount }) => setResult({ index: resultIndex, count: resultCount }));
    return () => {
      sub.dispose();
      search.clearDecorations();
    };
  }, [search]);
  useEffect(() => {
    if (text === "" || invalid) {
      search.clearDecorations();
      setResult(null);
      return;
    }
    search.findNext(text, searchOptions(flags, theme));
  }, [search, text, flags, theme, invalid]);

  const step = (back: boolean) => {
    if (text === "" || invalid) return;
    const options = { ...searchOptions(flags, theme), incremental: false };
    if (back) search.findPrevious(text, options);
    else search.findNext(text, options);
  };
  const toggle = (name: keyof FindFlags) => {
    const next = { ...flags, [name]: !flags[name] };
    setFlags(next);
    writeFindFlags(next);
  };
  const status = invalid ? t("terminal.find.invalidRegex")
    : text === "" || !result ? ""
    : result.count === 0 ? t("terminal.find.noResults")
    : result.index < 0 ? t("terminal.find.countOnly", { count: result.count })
    : t("terminal.find.position", { index: result.index + 1, count: result.count });
  const flag = (name: keyof FindFlags, label: string) => (
    <label>
      <input type="checkbox" checked={flags[name]} onChange={() => toggle(name)} /> {label}
    </label>
  );
  return (
    <div className="terminal-find" role="search">
      <input
        ref={field}
        value={text}
        placeholder={t("terminal.find.placeholder")}
        aria-label={t("terminal.find.placeholder")}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") onClose();
          else if (e.key === "Enter" || e.key === "F3") step(e.shiftKey);
          else return;
          e.preventDefault();
        }}
      />
      {flag("caseSensitive", t("terminal.find.matchCase"))}
      {flag("wholeWord", t("terminal.find.wholeWord"))}
      {flag("regex", t("terminal.find.regex"))}
      {flag("highlightAll", t("terminal.find.highlight"))}
      <span role="status">{status}</span>
      <button type="button" onClick={() => step(true)}>{t("terminal.find.previous")}</button>
      <button type="button" onClick={() => step(false)}>{t("terminal.find.next")}</button>
      <button type="button" onClick={onClose}>{t("terminal.find.close")}</button>
    </div>
  );
}
