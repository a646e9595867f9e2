/*
 * The floating notices of a file view: at most three, no duplicates of an
 * actionless notice, each with its own closing time.
 */

export type Tone = "info" | "warn" | "error" | "success";

export interface NoticeAction {
  readonly label: string;
  readonly run: () => void;
}

export interface Notice {
  readonly id: number;
  readonly tone: Tone;
  readonly text: string;
  readonly ms: number;
  readonly actions?: readonly NoticeAction[];
}

export const NOTICE_MS = 5000;
const MAX_NOTICES = 3;

export function addNotice(list: readonly Notice[], notice: Notice): Notice[] {
  const plain = !notice.actions || notice.actions.length === 0;
  if (plain && list.some((n) => n.text === notice.text && n.tone === notice.tone && (!n.actions || n.actions.length === 0))) return [...list];
  return [...list, notice].slice(-MAX_NOTICES);
}
