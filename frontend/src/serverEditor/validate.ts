import { isHostAddress } from "./address";
import { protocolOf, type Draft } from "./draft";
import { SERIAL_LIMITS } from "./serial";
import { isRecord, wholeIn } from "./text";

export type TabId = "connection" | "extras" | "terminal" | "display" | "device" | "tunnels" | "advanced";

/** One problem of the draft: the field it belongs to, its tab and its message. */
export interface FieldProblem {
  readonly field: string;
  readonly tab: TabId;
  readonly key: string;
  readonly args?: Readonly<Record<string, number>>;
}

/** The catalogue's limit on names, in UTF-16 units. */
export const NAME_MAX = 256;

const present = (v: unknown) => v !== undefined && v !== null && v !== "";

/** The problems of the draft in field order; an empty list means it may be saved or tested. */
export function validateDraft(draft: Draft): FieldProblem[] {
  const problems: FieldProblem[] = [];
  const add = (field: string, key: string, args?: Record<string, number>) =>
    problems.push({ field, tab: "connection", key, ...(args ? { args } : {}) });

  if (typeof draft.name === "string" && draft.name.trim().length > NAME_MAX) add("name", "serverEditor.validation.nameTooLong", { max: NAME_MAX });

  if (protocolOf(draft) === "serial") {
    const serial = isRecord(draft.serial) ? draft.serial : {};
    const port = typeof serial.port === "string" ? serial.port.trim() : "";
    if (port === "") add("serialPort", "serverEditor.validation.serialPortRequired");
    else if (/[\s\u0000]/.test(port)) add("serialPort", "serverEditor.validation.serialPortSpace");
    const L = SERIAL_LIMITS;
    if (present(serial.baud) && !wholeIn(serial.baud, L.baudMin, L.baudMax)) {
      add("baud", "serverEditor.validation.baud", { baudMin: L.baudMin, baudMax: L.baudMax });
    }
    if (present(serial.breakMs) && !wholeIn(serial.breakMs, L.breakMin, L.breakMax)) {
      add("breakMs", "serverEditor.validation.breakMs", { breakMin: L.breakMin, breakMax: L.breakMax });
    }
    if (present(serial.charDelayMs) && !wholeIn(serial.charDelayMs, 0, L.charDelayMax)) {
      add("charDelayMs", "serverEditor.validation.charDelay", { charDelayMax: L.charDelayMax });
    }
    if (present(serial.lineDelayMs) && !wholeIn(serial.lineDelayMs, 0, L.lineDelayMax)) {
      add("lineDelayMs", "serverEditor.validation.lineDelay", { lineDelayMax: L.lineDelayMax });
    }
    return problems;
  }

  const host = typeof draft.host === "string" ? draft.host.trim() : "";
  if (host === "") add("host", "serverEditor.validation.hostRequired");
  else if (/\s/.test(host)) add("host", "serverEditor.validation.hostSpace");
  else if (!isHostAddress(host)) add("host", "serverEditor.validation.hostInvalid");
  const port = draft.port;
  if (present(port) && !wholeIn(port, 1, 65535)) add("port", "serverEditor.validation.portRange");
  const user = typeof draft.username === "string" ? draft.username.trim() : "";
  if (/[@\s]/.test(user)) add("username", "serverEditor.validation.username");
  return problems;
}
