import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { registerTabHooks, type TabViewProps } from "../frame/registrations";
import type { FrameStore } from "../frame/store";
import { fmtBytes, fmtDateTime } from "../format";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { useI18n } from "../i18n";
import { ContextMenu, type MenuEntry } from "../ui/ContextMenu";
import { BlockEditor, DiffRows, type BlockEdit, type RowActions, type SideKey } from "./DiffRows";
import { FullEdit } from "./FullEdit";
import {
  anchorHunks, applyHunk, blockStarts, blockText, diffLines, hunksBetween, joinLines, lineStyle, replaceRange, splitLines, toHunks,
  type Hunk,
} from "./lineDiff";
import {
  ROW_HEIGHT, displayName, hashOnlyText, historyKey, isWritable, nextStart, orderRefs, prevStart, readRef, readResult, record, redo, scrollFor,
  startHistory, summaryText, undo, type FileRef, type History, type ReadResult, type Texts,
} from "./model";
import { openDiffTab } from "./open";
import "./diff.css";

interface Kept {
  readonly id: string;
  readonly at: number | string;
  readonly size: number;
}

interface UndoAction {
  readonly side: SideKey;
  readonly backupId: string;
  readonly sha256: string;
}

interface Notice {
  readonly tone: "success" | "info" | "error";
  readonly text: string;
  readonly undo?: readonly UndoAction[];
}

const SIDES = ["l", "r"] as const;
const readKept = (value: unknown): Kept[] =>
  Array.isArray(value)
    ? value.filter((k): k is Kept => typeof k?.id === "string")
      .map((k) => ({ id: k.id, at: typeof k.at === "number" || typeof k.at === "string" ? k.at : 0, size: Number(k.size) || 0 }))
    : [];

export function DiffView(props: TabViewProps) {
  const store = useFrameStore();
  const { t } = useI18n();
  const refs = useMemo(() => {
    const a = readRef(props.tab.diff?.left);
    const b = readRef(props.tab.diff?.right);
    return a && b ? orderRefs(a, b) : null;
  }, []);
  if (!store.api) return <div className="diff-view" />;
  if (!refs) return <div className="diff-view"><p role="alert" className="field-error">{t("sftp.fileDiffView.loadFailed")}</p></div>;
  return <DiffTab {...props} api={store.api} store={store} refs={{ l: refs[0], r: refs[1] }} />;
}

function DiffTab({ tab, active, api, store, refs }: TabViewProps & { api: Facade; store: FrameStore; refs: { l: FileRef; r: FileRef } }) {
  const { t } = useI18n();
  const frame = useFrameState();
  const backup = frame.settings?.diffBackup !== false;
  const writable = { l: isWritable(refs.l), r: isWritable(refs.r) };
  const names = { l: displayName(refs.l, t), r: displayName(refs.r, t) };

  const [reads, setReads] = useState<{ l: ReadResult; r: ReadResult } | null>(null);
  const [history, setHistory] = useState<History | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [error, setError] = useState("");
  const [kept, setKept] = useState<{ l: Kept[]; r: Kept[] }>({ l: [], r: [] });
  const [block, setBlock] = useState<BlockEdit | null>(null);
  const [ignoreSpace, setIgnoreSpace] = useState(false);
  const [fullEdit, setFullEdit] = useState(false);
  const [syncScroll, setSyncScroll] = useState(true);
  const [busy, setBusy] = useState(false);
  const [versionsMenu, setVersionsMenu] = useState<{ x: number; y: number } | null>(null);
  const [moreMenu, setMoreMenu] = useState<{ x: number; y: number } | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const table = useRef<HTMLDivElement>(null);
  const tableTop = useRef(0);
  const loadSeq = useRef(0);
  const pendingScroll = useRef<number | null>(null);
  const [editTopLine, setEditTopLine] = useState<number | null>(null);
  const leftBoxTop = useRef(1);

  const present = history?.present ?? null;
  const modified = {
    l: present !== null && reads !== null && present.l !== reads.l.text,
    r: present !== null && reads !== null && present.r !== reads.r.text,
  };
  const anyModified = modified.l || modified.r;
  const modifiedRef = useRef(false);
  modifiedRef.current = anyModified;

  useEffect(() => registerTabHooks(tab.id, { unsaved: () => modifiedRef.current }), [tab.id]);

  const fetchKept = async () => {
    const list = await Promise.all(SIDES.map((s) => (writable[s] ? api.diff.backups(refs[s].spec).then(readKept, () => []) : Promise.resolve([]))));
    setKept({ l: list[0]!, r: list[1]! });
  };

  const load = async () => {
    const seq = ++loadSeq.current;
    setNotice(null);
    setError("");
    setBlock(null);
    setReads(null);
    setHistory(null);
    store.updateTab(tab.id, { state: "connecting" });
    try {
      const [a, b] = await Promise.all([api.diff.read(refs.l.spec), api.diff.read(refs.r.spec)]);
      if (seq !== loadSeq.current) return;
      const next = { l: readResult(a), r: readResult(b) };
      setReads(next);
      setHistory(next.l.text !== undefined && next.r.text !== undefined ? startHistory({ l: next.l.text, r: next.r.text }) : null);
      store.updateTab(tab.id, { state: "connected" });
      void fetchKept();
    } catch (e) {
      if (seq !== loadSeq.current) return;
      setError(displayError(e));
      store.updateTab(tab.id, { state: "error" });
    }
  };

  useEffect(() => {
    void load();
  }, []);

  // ---- comparison ----
  const lines = useMemo(() => (present ? { l: splitLines(present.l), r: splitLines(present.r) } : null), [present]);
  const diff = useMemo(() => (lines ? diffLines(lines.l, lines.r, 3000, ignoreSpace) : null), [lines, ignoreSpace]);
  const rows = diff?.rows ?? [];
  const hunks = useMemo(() => toHunks(rows), [rows]);
  const starts = useMemo(() => blockStarts(rows), [rows]);
  const readLines = useMemo(() => (reads ? { l: splitLines(reads.l.text ?? ""), r: splitLines(reads.r.text ?? "") } : null), [reads]);
  const reverts = useMemo(() => {
    const of = (s: SideKey) => (modified[s] && lines && readLines ? anchorHunks(rows, s === "l" ? "left" : "right", hunksBetween(readLines[s], lines[s])) : new Map<number, Hunk>());
    return { l: of("l"), r: of("r") };
  }, [rows, lines, readLines, modified.l, modified.r]);

  const styleOf = (s: SideKey) => lineStyle(reads?.[s].text ?? "");

  /** One step of the history; every edit drops the notice and the block editor. */
  const commit = (next: Texts, kind = "step") => {
    setHistory((h) => (h ? record(h, next, kind, Date.now()) : h));
    setNotice(null);
    setBlock(null);
  };

  const applyTo = (hunk: Hunk, direction: "toRight" | "toLeft") => {
    if (!present || !lines) return;
    const target: SideKey = direction === "toRight" ? "r" : "l";
    const text = joinLines(applyHunk(lines.l, lines.r, hunk, direction), styleOf(target));
    commit({ ...present, [target]: text });
  };

  const revertBlock = (side: SideKey, hunk: Hunk) => {
    if (!present || !lines || !readLines || !reads) return;
    const out = applyHunk(readLines[side], lines[side], hunk, "toRight");
    const same = out.length === readLines[side].length && out.every((line, i) => line === readLines[side][i]);
    commit({ ...present, [side]: same ? reads[side].text! : joinLines(out, styleOf(side)) });
  };

  const revertSide = (side: SideKey) => {
    if (present && reads) commit({ ...present, [side]: reads[side].text! });
  };

  const toggleBlock = (hunk: Hunk) => {
    if (!lines) return;
    if (block?.hunk.from === hunk.from) {
      setBlock(null);
      return;
    }
    const l = blockText(lines.l.slice(hunk.left[0], hunk.left[1]));
    const r = blockText(lines.r.slice(hunk.right[0], hunk.right[1]));
    setBlock({ hunk, left: l, right: r, initialLeft: l, initialRight: r });
  };

  const applyBlock = () => {
    if (!block || !present || !lines) return;
    const next = { ...present };
    for (const s of SIDES) {
      const text = s === "l" ? block.left : block.right;
      const initial = s === "l" ? block.initialLeft : block.initialRight;
      if (!writable[s] || text === initial) continue;
      next[s] = joinLines(replaceRange(lines[s], s === "l" ? block.hunk.left : block.hunk.right, splitLines(text)), styleOf(s));
    }
    commit(next);
  };

  const doUndo = () => {
    setHistory((h) => (h ? undo(h) : h));
    setBlock(null);
  };
  const doRedo = () => {
    setHistory((h) => (h ? redo(h) : h));
    setBlock(null);
  };

  // Undo keys while this tab is active and nothing else has the keyboard.
  const bothText = reads?.l.text !== undefined && reads?.r.text !== undefined;
  useEffect(() => {
    if (!active || !bothText) return;
    const onKey = (e: KeyboardEvent) => {
      const which = historyKey(e);
      if (!which) return;
      const target = e.target as Node | null;
      const inside = target === document.body || (target !== null && root.current?.contains(target) === true);
      if (!inside || (target instanceof Element && target.closest(".diff-block-editor"))) return;
      if (store.getState().modal || document.querySelector(".dialog")) return;
      e.preventDefault();
      if (which === "undo") doUndo();
      else doRedo();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, bothText]);

  // ---- navigation and modes ----
  const goTo = (start: number | null) => {
    if (start === null || !table.current) return;
    table.current.scrollTop = scrollFor(start);
  };

  const switchMode = () => {
    if (!fullEdit) {
      const top = Math.floor(tableTop.current / ROW_HEIGHT);
      let row = rows.findIndex((r, i) => i >= top && r.leftNo !== undefined);
      if (row < 0) for (row = Math.min(top, rows.length - 1); row >= 0 && rows[row]?.leftNo === undefined; row--);
      setEditTopLine(row >= 0 ? rows[row]!.leftNo! : 1);
      setFullEdit(true);
    } else {
      const line = leftBoxTop.current;
      const row = rows.findIndex((r) => (r.leftNo ?? 0) >= line);
      pendingScroll.current = row < 0 ? 0 : row * ROW_HEIGHT;
      setFullEdit(false);
    }
  };

  useLayoutEffect(() => {
    if (!fullEdit && pendingScroll.current !== null && table.current) {
      table.current.scrollTop = pendingScroll.current;
      pendingScroll.current = null;
    }
  }, [fullEdit]);

  // ---- confirmations, saving, restoring ----
  const ask = async (title: string, body: string, label: string) =>
    (await store.confirm(title, [{ id: "cancel", label: t("common.action.cancel") }, { id: "ok", label, style: "danger" }], body)) === "ok";

  const save = async () => {
    if (!reads || !present || busy) return;
    setBusy(true);
    const saved: SideKey[] = [];
    const undos: UndoAction[] = [];
    let nextReads = reads;
    let failure: string | null = null;
    try {
      for (const s of SIDES) {
        if (!modified[s] || !writable[s]) continue;
        const ref = refs[s];
        const where = names[s];
        if (ref.spec.kind === "remote"
          && !(await ask(t("sftp.fileDiffView.overwriteServerTitle"), t("sftp.fileDiffView.overwriteMessage", { where }), t("sftp.fileDiffView.overwrite")))) continue;
        const text = present[s];
        const options = { expectSha256: nextReads[s].sha256, bom: nextReads[s].bom, backup };
        let answer = (await api.diff.write(ref.spec, text, options)) as Record<string, unknown> | null;
        if (answer?.changed) {
          const message = t(ref.spec.kind === "remote" ? "sftp.fileDiffView.changedRemote" : "sftp.fileDiffView.changedLocal", { where });
          if (!(await ask(t("sftp.fileDiffView.changedTitle"), message, t("sftp.fileDiffView.overwriteAnyway")))) continue;
          answer = (await api.diff.write(ref.spec, text, { ...options, force: true })) as Record<string, unknown> | null;
        }
        if (!answer?.written) continue;
        const sha256 = typeof answer.sha256 === "string" ? answer.sha256 : "";
        nextReads = { ...nextReads, [s]: { ...nextReads[s], size: Number(answer.size) || 0, sha256, text } };
        setReads(nextReads);
        saved.push(s);
        if (typeof answer.backupId === "string") undos.push({ side: s, backupId: answer.backupId, sha256 });
      }
    } catch (e) {
      failure = displayError(e);
    }
    // Sides saved before a failure stay saved; the failure is what the user must see.
    if (failure !== null) setNotice({ tone: "error", text: failure });
    else if (saved.length > 0) {
      setNotice({ tone: "success", text: t("sftp.fileDiffView.saved", { files: saved.map((s) => names[s]).join(", ") }), undo: undos });
    }
    if (saved.length > 0) void fetchKept();
    setBusy(false);
  };

  const restore = async (side: SideKey, backupId: string, expectSha256: string, texts: { title: string; message: string; done: string }) => {
    if (busy) return;
    const ref = refs[side];
    const where = names[side];
    if (!(await ask(texts.title, `${texts.message} ${where}`, t("common.action.undo")))) return;
    setBusy(true);
    try {
      let answer = (await api.diff.restore(ref.spec, backupId, { expectSha256 })) as Record<string, unknown> | null;
      if (answer?.changed) {
        const message = t(ref.spec.kind === "remote" ? "sftp.fileDiffView.changedAgainRemote" : "sftp.fileDiffView.changedAgainLocal", { where });
        if (!(await ask(t("sftp.fileDiffView.changedTitle"), message, t("sftp.fileDiffView.restoreAnyway")))) return;
        answer = (await api.diff.restore(ref.spec, backupId, { expectSha256, force: true })) as Record<string, unknown> | null;
      }
      if (!answer?.written) return;
      const read = readResult(await api.diff.read(ref.spec));
      if (read.text === undefined || !history) {
        void load();
        return;
      }
      setReads((r) => (r ? { ...r, [side]: read } : r));
      setHistory((h) => (h ? record(h, { ...h.present, [side]: read.text! }, "step", Date.now()) : h));
      setBlock(null);
      setNotice({ tone: "info", text: `${texts.done}: ${where}` });
      await fetchKept();
    } catch (e) {
      setNotice({ tone: "error", text: displayError(e) });
    } finally {
      setBusy(false);
    }
  };

  const undoSave = (u: UndoAction) => void restore(u.side, u.backupId, u.sha256, {
    title: t("sftp.fileDiffView.undoSaveTitle"), message: t("sftp.fileDiffView.undoSaveMessage"), done: t("sftp.fileDiffView.undoSaveDone"),
  });

  const restoreKept = (side: SideKey, k: Kept) => {
    const time = fmtDateTime(k.at, true);
    const message = t("sftp.fileDiffView.restoreMessage", { time }) + (modified[side] ? ` ${t("sftp.fileDiffView.unsavedHint")}` : "");
    void restore(side, k.id, reads?.[side].sha256 ?? "", {
      title: t("sftp.fileDiffView.restoreThisVersion"), message, done: t("sftp.fileDiffView.restoreDone"),
    });
  };

  const compareKept = (side: SideKey, k: Kept) => {
    const time = fmtDateTime(k.at, true);
    openDiffTab(store, { spec: { kind: "backup", id: k.id, path: refs[side].spec.path }, label: t("sftp.fileDiffMark.backupLabel", { time }) }, refs[side], t);
  };

  const recompare = async () => {
    if (anyModified && !(await ask(t("sftp.fileDiffView.recompareTitle"), t("sftp.fileDiffView.recompareMessage"), t("sftp.fileDiffView.recompareTitle")))) return;
    void load();
  };

  // ---- rendering ----
  const anyWritable = writable.l || writable.r;
  const anyKept = kept.l.length + kept.r.length > 0;
  const differences = starts.length > 0;
  const hunkAt = useMemo(() => new Map(hunks.map((h) => [h.from, h])), [hunks]);
  const actions: RowActions = { writable, names, hunkAt, revertAt: reverts, apply: applyTo, toggleBlock, revert: revertBlock };

  const versionEntries = (): MenuEntry[] => SIDES.filter((s) => writable[s]).map((s) => ({
    label: t(s === "l" ? "sftp.fileDiffView.keptLeft" : "sftp.fileDiffView.keptRight", { count: kept[s].length }),
    disabled: kept[s].length === 0,
    submenu: kept[s].map((k) => ({
      label: `${fmtDateTime(k.at, true)} · ${fmtBytes(k.size)}`,
      submenu: [
        { label: t("sftp.fileDiffView.compareWithCurrent"), run: () => compareKept(s, k) },
        { label: t("sftp.fileDiffView.restoreThisVersion"), run: () => restoreKept(s, k) },
      ],
    })),
  }));

  const toolbar = useToolbarFit([bothText, fullEdit, anyWritable, differences, reads !== null].join());
  const canUndo = (history?.past.length ?? 0) > 0;
  const canRedo = (history?.future.length ?? 0) > 0;
  const secondary = bothText ? (
    <>
      <label className="check" data-tip={t("sftp.fileDiffView.ignoreWhitespace")}>
        <input type="checkbox" checked={ignoreSpace} onChange={(e) => setIgnoreSpace(e.target.checked)} />
        <span className="diff-label">{t("sftp.fileDiffView.ignoreWhitespace")}</span>
      </label>
      {fullEdit && (
        <label className="check" data-tip={t("sftp.fileDiffView.syncScroll")}>
          <input type="checkbox" checked={syncScroll} onChange={(e) => setSyncScroll(e.target.checked)} />
          <span className="diff-label">{t("sftp.fileDiffView.syncScroll")}</span>
        </label>
      )}
      <button type="button" disabled={!canUndo} onClick={doUndo} data-tip={t("sftp.fileDiffView.undo")} aria-label={t("sftp.fileDiffView.undo")}>
        ↶<span className="diff-label"> {t("sftp.fileDiffView.undo")}</span>
      </button>
      <button type="button" disabled={!canRedo} onClick={doRedo} data-tip={t("sftp.fileDiffView.redo")} aria-label={t("sftp.fileDiffView.redo")}>
        ↷<span className="diff-label"> {t("sftp.fileDiffView.redo")}</span>
      </button>
      {anyWritable && (
        <button type="button" disabled={busy || !anyKept} data-tip={t(busy || !anyKept ? "sftp.fileDiffView.noKept" : "sftp.fileDiffView.keptHint")}
          onClick={(e) => setVersionsMenu({ x: e.clientX, y: e.clientY })}>
          ≣<span className="diff-label"> {t("sftp.fileDiffView.previousVersions")}</span>
        </button>
      )}
    </>
  ) : null;

  return (
    <div className="diff-view" ref={root}>
      <div className={`diff-toolbar diff-fit-${toolbar.stage}`} role="toolbar" aria-label={t("sftp.fileDiffView.toolbarLabel")} ref={toolbar.ref}>
        {reads && bothText && <span className="diff-summary">{summaryText(anyModified, [reads.l, reads.r], diff, t)}</span>}
        {toolbar.stage < 2 ? secondary : secondary && (
          <button type="button" onClick={(e) => setMoreMenu({ x: e.clientX, y: e.clientY })}>⋯ {t("sftp.fileDiffView.moreActions")}</button>
        )}
        {bothText && anyWritable && (
          <>
            <button type="button" onClick={switchMode}>
              {t(fullEdit ? "sftp.fileDiffView.viewCompare" : "sftp.fileDiffView.fullEdit")}
            </button>
            <button type="button" className="button-primary" disabled={!anyModified || busy}
              data-tip={backup ? `${t("common.action.save")} — ${t("sftp.fileDiffView.saveHint")}` : t("common.action.save")} onClick={() => void save()}>
              {t("common.action.save")}
            </button>
          </>
        )}
        {!fullEdit && differences && (
          <>
            <button type="button" data-tip={t("sftp.fileDiffView.prevDiff")} aria-label={t("sftp.fileDiffView.prevDiff")} onClick={() => goTo(prevStart(starts, tableTop.current))}>
              ↑<span className="diff-label"> {t("sftp.fileDiffView.prevDiff")}</span>
            </button>
            <button type="button" data-tip={t("sftp.fileDiffView.nextDiff")} aria-label={t("sftp.fileDiffView.nextDiff")} onClick={() => goTo(nextStart(starts, tableTop.current))}>
              ↓<span className="diff-label"> {t("sftp.fileDiffView.nextDiff")}</span>
            </button>
          </>
        )}
        <button type="button" data-tip={t("sftp.fileDiffView.recompareTitle")} aria-label={t("sftp.fileDiffView.recompareTitle")} onClick={() => void recompare()}>
          ⟳<span className="diff-label"> {t("sftp.fileDiffView.recompareTitle")}</span>
        </button>
      </div>

      {reads && (
        <div className="diff-heads">
          {SIDES.map((s) => (
            <div key={s} className="diff-head">
              <span className="diff-head-name" data-tip={names[s]}>{names[s]}</span>
              <span className="muted">{fmtBytes(reads[s].size)}</span>
              {!writable[s] && <span className="badge">{t("sftp.fileDiffView.readOnly")}</span>}
              {modified[s] && (
                <>
                  <span className="badge">{t("sftp.fileDiffView.modified")}</span>
                  <button type="button" onClick={() => revertSide(s)}>{t("sftp.fileDiffView.revertSide")}</button>
                </>
              )}
            </div>
          ))}
        </div>
      )}

      {notice && (
        <div className={`diff-notice tone-${notice.tone}`} role={notice.tone === "error" ? "alert" : "status"}>
          <span>{notice.text}</span>
          {notice.undo?.map((u) => (
            <button key={u.side} type="button" disabled={busy} onClick={() => undoSave(u)}>
              {notice.undo!.length > 1 ? t("sftp.fileDiffView.undoSaveSide", { side: names[u.side] }) : t("sftp.fileDiffView.undoSaveTitle")}
            </button>
          ))}
          <button type="button" className="diff-dismiss" aria-label={t("sftp.fileDiffView.dismissNotice")} onClick={() => setNotice(null)}>×</button>
        </div>
      )}
      {error !== "" && <p role="alert" className="field-error">{error}</p>}

      {!reads && error === "" && (
        <div className="diff-loading" aria-label={t("sftp.fileDiffView.loading")} role="status">
          {Array.from({ length: 8 }, (_, i) => <div key={i} className="diff-placeholder" aria-hidden="true" />)}
        </div>
      )}

      {reads && !bothText && (
        <div className="diff-hash-only">
          <p role="note" className="diff-warning">{hashOnlyText([reads.l, reads.r], t)}</p>
          {SIDES.map((s) => (
            <p key={s}>{names[s]} · {fmtBytes(reads[s].size)} · <code>{reads[s].sha256}</code></p>
          ))}
        </div>
      )}

      {reads && bothText && present && !fullEdit && (
        diff === null ? <p role="note" className="diff-warning">{t("sftp.fileDiffView.tooManyDiffsEdit")}</p> : (
          <DiffRows
            ref={table}
            rows={rows}
            ignoreSpace={ignoreSpace}
            actions={actions}
            block={block}
            emptyText={present.l === "" && present.r === "" ? t("sftp.fileDiffView.bothEmpty") : null}
            onScroll={(top) => {
              tableTop.current = top;
            }}
            blockEditor={block && lines ? (
              <BlockEditor block={block} lines={lines} writable={writable} names={names}
                onChange={(side, text) => setBlock((b) => (b ? { ...b, [side === "l" ? "left" : "right"]: text } : b))}
                onApply={applyBlock} onCancel={() => setBlock(null)} />
            ) : null}
          />
        )
      )}

      {reads && bothText && present && fullEdit && (
        <FullEdit
          texts={present}
          writable={writable}
          rows={diff?.rows ?? null}
          syncScroll={syncScroll}
          startLine={editTopLine}
          onTopLine={(line) => {
            leftBoxTop.current = line;
          }}
          onType={(side, text) => commit({ ...present, [side]: text }, `type:${side}`)}
        />
      )}

      {versionsMenu && <ContextMenu entries={versionEntries()} at={versionsMenu} onClose={() => setVersionsMenu(null)} />}
      {moreMenu && (
        <ContextMenu at={moreMenu} onClose={() => setMoreMenu(null)} label={t("sftp.fileDiffView.moreActions")} entries={[
          { label: t("sftp.fileDiffView.ignoreWhitespace"), checked: ignoreSpace, run: () => setIgnoreSpace(!ignoreSpace) },
          ...(fullEdit ? [{ label: t("sftp.fileDiffView.syncScroll"), checked: syncScroll, run: () => setSyncScroll(!syncScroll) }] : []),
          { label: t("sftp.fileDiffView.undo"), disabled: !canUndo, run: doUndo },
          { label: t("sftp.fileDiffView.redo"), disabled: !canRedo, run: doRedo },
          ...(anyWritable ? [{ label: t("sftp.fileDiffView.previousVersions"), disabled: busy || !anyKept, submenu: versionEntries() }] : []),
        ]} />
      )}
    </div>
  );
}

/**
 * Stage 0 shows labels, 1 icons only, 2 moves the secondary controls into a
 * menu. A new width or new contents measure again from stage 0.
 */
function useToolbarFit(contents: string) {
  const [stage, setStage] = useState(0);
  const [el, setEl] = useState<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    if (el && stage < 2 && el.scrollWidth > el.clientWidth + 1) setStage(stage + 1);
  });
  useLayoutEffect(() => setStage(0), [contents]);
  useEffect(() => {
    if (!el || typeof ResizeObserver === "undefined") return;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      setStage(0);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [el]);
  return { stage, ref: setEl };
}
