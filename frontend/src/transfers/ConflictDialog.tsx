import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { fmtBytes, fmtDateTime } from "../format";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { visibleName } from "../sftp/entries";
import { Dialog, type DialogButton } from "../ui/Dialog";
import {
  answerOf, CANCEL_ANSWER, cardTitles, choiceLabelKey, choicesOf, compareFiles, compareSides, confirmAllowed, newNameProblem, pathRows,
  progressText, restCount, stemLength, titleOf, type Choice, type ConflictAnswer, type ConflictQuestion, type FileFacts, type Side,
} from "./conflictModel";
import { ContentCompareDialog } from "./ContentCompareDialog";
import "./transfers.css";

export interface ConflictDialogProps {
  /** Reads the two files for the content comparison; without it none is offered. */
  readonly api?: Pick<Facade, "diff">;
  readonly question: ConflictQuestion;
  /** Questions waiting behind this one. */
  readonly remaining: number;
  /** Called once, with the choice or a cancellation. */
  readonly onAnswer: (answer: ConflictAnswer) => void;
}

/** Asks what to do with a target that already exists. */
export function ConflictDialog({ api, question: q, remaining, onAnswer }: ConflictDialogProps) {
  const { t } = useI18n();
  const [choice, setChoice] = useState<Choice>("skip");
  const [applyToRest, setApplyToRest] = useState(true);
  const [newName, setNewName] = useState(q.suggestedName);
  const [comparing, setComparing] = useState(false);
  const nameField = useRef<HTMLInputElement>(null);
  const answered = useRef(false);
  const answer = (a: ConflictAnswer) => {
    if (answered.current) return;
    answered.current = true;
    onAnswer(a);
  };

  useEffect(() => {
    if (choice !== "rename") return;
    const field = nameField.current;
    if (!field) return;
    field.focus();
    field.setSelectionRange(0, stemLength(q.suggestedName));
  }, [choice, q.suggestedName]);

  const rest = restCount(q);
  const move = q.op === "move";
  const marks = compareFiles(q);
  const cards = cardTitles(q, t);
  const sides = api ? compareSides(q, t) : null;
  const allowed = confirmAllowed(choice, newName, q);
  const problem = choice === "rename" ? newNameProblem(newName, q) : null;
  const confirm = () => allowed && answer(answerOf(choice, applyToRest, newName, q));

  const buttons: DialogButton[] = [
    ...(sides ? [{ id: "compare", label: t("transfer.conflictDialog.compare"), title: t("transfer.conflictDialog.compareHint") }] : []),
    { id: "cancel", label: t(move ? "transfer.conflictDialog.cancelMove" : "transfer.conflictDialog.cancelTransfer") },
    { id: "confirm", label: t("common.action.confirm"), style: "primary", disabled: !allowed },
  ];
  const onButton = (id: string) => {
    if (id === "compare") setComparing(true);
    else if (id === "cancel") answer(CANCEL_ANSWER);
    else confirm();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Enter" || e.target instanceof HTMLButtonElement) return;
    e.preventDefault();
    confirm();
  };

  const card = (side: Side, title: string, facts: FileFacts) => (
    <section className="conflict-card" aria-label={title}>
      <h4>{title}</h4>
      <div>
        {t("transfer.conflictDialog.size")}: {fmtBytes(facts.size)}
        {marks.bigger === side && <> <span className="badge">{t("transfer.conflictDialog.bigger")}</span></>}
      </div>
      <div>
        {t("transfer.conflictDialog.modified")}: {fmtDateTime(facts.mtime, true)}
        {marks.newer === side && <> <span className="badge">{t("transfer.conflictDialog.newer")}</span></>}
      </div>
    </section>
  );

  return (
    <>
      <Dialog title={titleOf(q, t)} onClose={() => answer(CANCEL_ANSWER)} buttons={buttons} onButton={onButton} className="conflict-dialog">
        <div onKeyDown={onKeyDown}>
          {progressText(q) && <p className="conflict-progress">{progressText(q)}</p>}
          <dl className="conflict-paths">
            {pathRows(q).map((row) => (
              <div key={row.labelKey} style={{ display: "contents" }}>
                <dt>{t(row.labelKey)}</dt>
                <dd>{visibleName(row.value)}</dd>
              </div>
            ))}
          </dl>
          <div className="conflict-cards">
            {card("existing", cards.existing, q.existing)}
            {card("source", cards.source, q.source)}
          </div>
          <fieldset className="conflict-choices" role="radiogroup" aria-label={t("transfer.conflictDialog.choicesLabel")}>
            {choicesOf(q).map((c) => {
              const disabled = (c === "backup" && (q.backupName === null || q.backupName === undefined)) || (c === "overwrite" && q.noOverwrite === true);
              return (
                <div key={c}>
                  <label className="transfer-choice">
                    <input type="radio" name="conflict-choice" value={c} checked={choice === c} disabled={disabled} onChange={() => setChoice(c)} />
                    {t(choiceLabelKey(c, q))}
                  </label>
                  {c === "backup" && (q.backupName === null || q.backupName === undefined) && (
                    <p className="conflict-hint-error">{t("transfer.conflictDialog.backupRuleHint")}</p>
                  )}
                  {c === "backup" && choice === "backup" && (
                    <p className="conflict-hint">
                      {q.backupName ? t("transfer.conflictDialog.backupPreview", { name: q.backupName }) : t("transfer.conflictDialog.backupNameFailed")}
                    </p>
                  )}
                  {c === "overwrite" && q.noOverwrite === true && <p className="conflict-hint">{t("transfer.conflictDialog.foldersSkipped")}</p>}
                  {c === "rename" && choice === "rename" && (
                    <div className="conflict-rename">
                      <label className="conflict-hint">
                        {t("transfer.conflictDialog.newNameLabel")}{" "}
                        <input
                          ref={nameField}
                          className="conflict-new-name"
                          aria-label={t("transfer.conflictDialog.newNameAria")}
                          spellCheck={false}
                          value={newName}
                          aria-invalid={problem !== null}
                          onChange={(e) => setNewName(e.target.value)}
                        />
                      </label>
                      {problem && <p className="conflict-hint-error" role="alert">{t(problem)}</p>}
                      {applyToRest && rest > 0 && <p className="conflict-hint">{t("transfer.conflictDialog.restRenamed")}</p>}
                    </div>
                  )}
                </div>
              );
            })}
          </fieldset>
          {rest > 0 && (
            <label className="transfer-choice">
              <input type="checkbox" checked={applyToRest} onChange={(e) => setApplyToRest(e.target.checked)} />
              {t("transfer.conflictDialog.applyToRest", { count: rest })}
            </label>
          )}
          {remaining > 0 && <p className="transfer-fine">{t("transfer.conflictDialog.remainingOthers", { count: remaining })}</p>}
        </div>
      </Dialog>
      {comparing && sides && api && <ContentCompareDialog api={api} left={sides.left} right={sides.right} onClose={() => setComparing(false)} />}
    </>
  );
}
