import type { ISearchOptions, SearchAddon } from "@xterm/addon-search";
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { readFindFlags, writeFindFlags, type FindFlags } from "../storage/local";
import { contrastRatio, mix } from "../theme/colors";
import type { Theme } from "../theme/keys";
import "./terminal.css";

const hex = (v: string | undefined, d: string) => (v && /^#[0-9a-fA-F]{6}$/.test(v) ? v : d);

/** Text on a match keeps this contrast: the match marks the cells behind it. */
const TEXT_CONTRAST = 4.5;

/** The hue moved towards the background until the terminal's text reads on it. */
function underText(hue: string, background: string, foreground: string): string {
  for (let step = 0; step <= 20; step++) {
    const candidate = mix(hue, background, 20 - step, step);
    if (contrastRatio(candidate, foreground) >= TEXT_CONTRAST) return candidate;
  }
  return background;
}

/**
 * Match colours from the theme: blue behind every match when highlighting all,
 * yellow behind the active one and round it, each toned down until the text
 * stays readable.
 */
export function searchOptions(flags: FindFlags, theme: Theme): ISearchOptions {
  const c = theme.terminal;
  const background = hex(c.background, "#000000");
  const foreground = hex(c.foreground, "#ffffff");
  const blue = hex(c.blue ?? c.brightBlue ?? c.selectionBackground, "#3465a4");
  const yellow = hex(c.yellow ?? c.brightYellow ?? c.foreground, "#c4a000");
  const match = flags.highlightAll ? underText(blue, background, foreground) : background;
  const activeMatch = underText(yellow, background, foreground);
  return {
    caseSensitive: flags.caseSensitive,
    wholeWord: flags.wholeWord,
    regex: flags.regex,
    incremental: true,
    decorations: {
      matchBackground: match, matchOverviewRuler: flags.highlightAll ? blue : background,
      activeMatchBackground: activeMatch, activeMatchBorder: yellow, activeMatchColorOverviewRuler: yellow,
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
