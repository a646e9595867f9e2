import { translate } from "../i18n";
import { facade } from "../ipc/install";
import { displayError, hasDetail } from "../ipc/request";

/** The question an open answers when the program is not settled. */
export interface NeedProgram {
  readonly needProgram: true;
  readonly fileName: string;
  readonly ext: string | null;
  readonly canRemember: boolean;
  readonly executable: boolean;
  readonly missing: string | null;
  readonly serverName?: string;
}

export interface PickRequest {
  readonly need: NeedProgram;
  /** Where the file is: the server's name, or the place fallback. */
  readonly where: string;
  /** The failure that brought the question, shown on top of the dialog. */
  readonly error: string | null;
}

export interface PickAnswer {
  readonly program: string;
  readonly remember: boolean;
}

export type ProgramPicker = (request: PickRequest) => Promise<PickAnswer | null>;

/** How an open for editing ended. */
export interface EditAnswer {
  readonly ok: boolean;
  readonly cancelled?: boolean;
  readonly error?: string;
}

export interface OpenOptions {
  readonly program?: string;
  readonly remember?: boolean;
  readonly ask?: boolean;
}

export interface OpenDeps {
  /** Opens a local file with the system's association ("local:open"). */
  readonly openLocal: (path: string) => Promise<unknown>;
  readonly t: (key: string) => string;
}

const MAX_ROUNDS = 50;

let picker: ProgramPicker | null = null;
let remoteOpener: ((sftpId: string, remotePath: string) => Promise<EditAnswer>) | null = null;

/** The window's one program picker; null removes it. */
export function setProgramPicker(next: ProgramPicker | null): void {
  picker = next;
}

/** The opener of the file browser's double-click; null removes it. */
export function setRemoteEditOpener(next: ((sftpId: string, remotePath: string) => Promise<EditAnswer>) | null): void {
  remoteOpener = next;
}

export function remoteEditOpener(): ((sftpId: string, remotePath: string) => Promise<EditAnswer>) | null {
  return remoteOpener;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

function needOf(answer: unknown): NeedProgram | null {
  return isObject(answer) && answer.needProgram === true ? (answer as unknown as NeedProgram) : null;
}

type Sent = { readonly kind: "answer"; readonly value: unknown } | { readonly kind: "failed"; readonly error: unknown };

async function attempt(send: (options: OpenOptions) => Promise<unknown>, options: OpenOptions): Promise<Sent> {
  try {
    return { kind: "answer", value: await send(options) };
  } catch (error) {
    return { kind: "failed", error };
  }
}

/**
 * Sends the open request until the program is settled with the user: a
 * question opens the picker, whose choice goes with the next request, so a
 * remote file is downloaded only once.
 */
export async function openForEdit(
  send: (options: OpenOptions) => Promise<unknown>,
  placeFallback: string,
  deps: OpenDeps,
): Promise<EditAnswer> {
  let options: OpenOptions = {};
  let question: NeedProgram | null = null;
  let kept: string | null = null;
  for (let round = 0; round < MAX_ROUNDS; round++) {
    if (!question) {
      const sent = await attempt(send, options);
      if (sent.kind === "answer") {
        question = needOf(sent.value);
        if (!question) {
          const answer = isObject(sent.value) ? sent.value : {};
          if (answer.program === null && typeof answer.localPath === "string") {
            try {
              await deps.openLocal(answer.localPath);
            } catch (error) {
              return { ok: false, error: displayError(error) };
            }
          }
          return { ok: true };
        }
      } else {
        const text = displayError(sent.error);
        if (!hasDetail(sent.error, "editor_program") || !picker) return { ok: false, error: text };
        // Another program may help: ask the user, with the failure on top.
        const again = await attempt(send, { ask: true });
        question = again.kind === "answer" ? needOf(again.value) : null;
        if (!question) return { ok: false, error: text };
        kept = text;
      }
    }
    const current = picker;
    if (!current) return { ok: false, error: deps.t("editor.openForEdit.noPicker") };
    const choice = await current({
      need: question,
      where: typeof question.serverName === "string" ? question.serverName : placeFallback,
      error: kept,
    });
    if (!choice) return kept !== null ? { ok: false, error: kept } : { ok: true, cancelled: true };
    options = { program: choice.program, remember: choice.remember };
    question = null;
  }
  return { ok: false, error: kept ?? deps.t("editor.openForEdit.startFailed") };
}

function windowDeps(): OpenDeps {
  return {
    openLocal: (path) => {
      const api = facade();
      return api ? api.local.open(path) : Promise.reject(new Error(translate("editor.openForEdit.startFailed")));
    },
    t: (key) => translate(key),
  };
}

/** Opens a server file in a desktop editor. */
export function editRemoteFile(sftpId: string, remotePath: string): Promise<EditAnswer> {
  const send = (options: OpenOptions) => {
    const api = facade();
    return api ? api.edit.open(sftpId, remotePath, options) : Promise.reject(new Error(translate("editor.openForEdit.startFailed")));
  };
  return openForEdit(send, translate("editor.openForEdit.whereServer"), windowDeps());
}

/** Opens a local file in a desktop editor, in place. */
export function editLocalFile(path: string): Promise<EditAnswer> {
  const send = (options: OpenOptions) => {
    const api = facade();
    return api ? api.edit.openLocal(path, options) : Promise.reject(new Error(translate("editor.openForEdit.startFailed")));
  };
  return openForEdit(send, translate("editor.openForEdit.whereLocal"), windowDeps());
}
