import type { FrameStore } from "../frame/store";
import { diffTitle, orderRefs, type FileRef, type Translate } from "./model";

/** Opens a file diff tab, a local file on the left. */
export function openDiffTab(store: Pick<FrameStore, "openDiff">, a: FileRef, b: FileRef, t: Translate): string {
  const [left, right] = orderRefs(a, b);
  return store.openDiff({ left, right }, diffTitle(left, right, t));
}
