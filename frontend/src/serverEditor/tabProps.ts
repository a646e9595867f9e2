import type { Draft } from "./draft";
import type { EditorEnv } from "./env";

/** What every tab of the editor receives. */
export interface TabProps {
  readonly draft: Draft;
  readonly original: Draft;
  readonly update: (change: (draft: Draft) => Draft) => void;
  readonly env: EditorEnv;
  /** The shown problem of a field, or null. */
  readonly errorOf: (field: string) => string | null;
}
