import { useState } from "react";
import { tRich, useI18n } from "../i18n";
import { readPasteWrap, writePasteWrap } from "../storage/local";
import { Dialog } from "../ui/Dialog";
import type { GuardDecision } from "../guard/model";
import { usePasteGuard, type PasteGuardInput } from "../guard/pasteGuard";
import {
  controlCount, countEols, joinLines, symbolLines, withoutTrailingBreak, withSendEol, type PastePlan,
} from "./paste";
import "./terminal.css";

function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

const EOL_NAMES = { "\r": "CR(Enter)", "\n": "LF", "\r\n": "CRLF" } as const;

export interface PasteDialogProps {
  readonly plan: PastePlan;
  readonly production: boolean;
  readonly bracketed: boolean;
  /** The guard's decision on a screened paste, and how to check an edited text again. */
  readonly guard?: PasteGuardInput | null;
  /** Sends the text (edited text with its line breaks as the send ending), with the guard's decision on it when it was screened. */
  readonly onPaste: (text: string, decision: GuardDecision | null) => void;
  readonly onCancel: () => void;
}

/** Asks before a multi-line or large paste, saying what the shell will do with it and showing hidden characters. */
export function PasteDialog({ plan, production, bracketed, guard = null, onPaste, onCancel }: PasteDialogProps) {
  const { t } = useI18n();
  const [text, setText] = useState(plan.text);
  const [view, setView] = useState<"editor" | "symbols">(controlCount(plan.text) > 0 ? "symbols" : "editor");
  const [wrap, setWrap] = useState(readPasteWrap);
  const edited = text !== plan.text;
  const toSend = edited ? withSendEol(text, plan.sendEol) : text;
  const eols = countEols(text);
  const breaks = eols.crlf + eols.lf + eols.cr;
  const lines = breaks + (/(?:\r\n|\r|\n)$/.test(text) ? 0 : 1);
  const endsWithBreak = /[\r\n]$/.test(text);
  const controls = controlCount(text);
  const runNote = bracketed ? t("terminal.paste.runBracketed")
    : breaks === 0 ? t("terminal.paste.runNoBreak")
    : endsWithBreak ? t("terminal.paste.runEndsBreak")
    : t("terminal.paste.runLastTyped");
  const { crlf, lf, cr } = plan.sourceEols;
  const sources = [
    crlf > 0 ? t("terminal.paste.sourceCrlf", { crlf }) : null,
    lf > 0 ? t("terminal.paste.sourceLf", { lf }) : null,
    cr > 0 ? t("terminal.paste.sourceCr", { cr }) : null,
  ].filter(Boolean);
  const screening = usePasteGuard(guard, text, toSend);
  const [busy, setBusy] = useState(false);
  const paste = async () => {
    if (toSend === "" || !screening.allowed || busy) return;
    setBusy(true);
    const confirmed = await screening.confirm();
    setBusy(false);
    if (confirmed) onPaste(toSend, screening.decision);
  };
  const cancel = () => {
    screening.cancel();
    onCancel();
  };
  const symbols = view === "symbols" ? symbolLines(text) : null;
  return (
    <Dialog
      title={plan.multiLine || !plan.large ? t("terminal.paste.titleMulti") : t("terminal.paste.titleLarge")}
      tone={production ? "danger" : "default"}
      onClose={cancel}
      initialFocus="cancel"
      sizeKey="terminalPaste"
      minSize={{ w: 420, h: 320 }}
      buttons={[
        { id: "cancel", label: t("terminal.paste.cancel") },
        { id: "paste", label: t("terminal.paste.paste"), style: production ? "danger" : "primary", disabled: toSend === "" || !screening.allowed || busy },
      ]}
      onButton={(id) => (id === "paste" ? void paste() : cancel())}
    >
      <div
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            void paste();
          }
        }}
      >
        <p>
          {production && t("terminal.paste.prodPrefix")}
          {tRich("terminal.paste.summary", { lineCount: lines, size: sizeText(new TextEncoder().encode(toSend).length), runNote }, { b: (c) => <b>{c}</b> })}
        </p>
        <p className="terminal-paste-badges">
          <span>{lines === 1 ? t("terminal.paste.oneLine") : t("terminal.paste.lines", { count: lines })}</span>
          <span className={endsWithBreak && !bracketed ? "terminal-paste-warn" : undefined}>
            {endsWithBreak ? t("terminal.paste.trailingYes") : t("terminal.paste.trailingNo")}
          </span>
          {breaks > 0 && <span>{t("terminal.paste.breaks", { count: breaks, eol: EOL_NAMES[plan.sendEol] })}</span>}
          {controls > 0 && <span className="terminal-paste-danger">{t("terminal.paste.controls", { count: controls })}</span>}
          {edited && <span>{t("terminal.paste.edited")}</span>}
        </p>
        {screening.section}
        <p>{t("terminal.paste.sources", { list: sources.length > 0 ? sources.join(", ") : t("terminal.paste.sourceNone") })}</p>
        <div className="terminal-paste-tools">
          <button type="button" aria-pressed={view === "editor"} onClick={() => setView("editor")}>{t("terminal.paste.viewEditor")}</button>
          <button type="button" aria-pressed={view === "symbols"} onClick={() => setView("symbols")}>{t("terminal.paste.viewSymbols")}</button>
          <label>
            <input type="checkbox" checked={wrap} onChange={() => (setWrap(!wrap), writePasteWrap(!wrap))} /> {t("terminal.paste.wrap")}
          </label>
          {lines > 1 && <button type="button" onClick={() => setText(joinLines(text))}>{t("terminal.paste.join")}</button>}
          {endsWithBreak && <button type="button" onClick={() => setText(withoutTrailingBreak(text))}>{t("terminal.paste.removeTrailing")}</button>}
          {edited && <button type="button" onClick={() => setText(plan.text)}>{t("terminal.paste.restore")}</button>}
        </div>
        {symbols ? (
          <pre className="terminal-paste-preview" style={{ whiteSpace: wrap ? "pre-wrap" : "pre" }}>
            {symbols.lines.map((l, i) => (
              <div key={i}>{l.text}{l.eol && <span className="terminal-paste-eol">⏎{l.eol}</span>}</div>
            ))}
            {symbols.more > 0 && <div>{t("terminal.paste.moreLines", { count: symbols.more })}</div>}
          </pre>
        ) : (
          <textarea
            className="terminal-paste-editor"
            aria-label={t("terminal.paste.viewEditor")}
            value={text}
            wrap={wrap ? "soft" : "off"}
            onChange={(e) => setText(e.target.value)}
          />
        )}
      </div>
    </Dialog>
  );
}
