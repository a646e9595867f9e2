import type { FrameStore } from "../frame/store";
import { translate } from "../i18n";
import type { ToastApi } from "../ui/toast";
import { folderOf } from "./exportModel";

/** Opens the folder of a written file; when that fails, says where the file is. */
export async function revealFile(store: FrameStore, toast: ToastApi, path: string): Promise<void> {
  try {
    await store.api?.local.open(folderOf(path));
  } catch {
    toast.show({ tone: "error", text: translate("shell.app.savedToPath", { path }) });
  }
}
