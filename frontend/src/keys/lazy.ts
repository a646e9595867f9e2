import { lazyView } from "../ui/lazyView";

// The key dialogs load when one first opens.
export const LazyKeyManager = lazyView(() => import("./KeyManager").then((m) => m.KeyManager), null);
export const LazyImportDialog = lazyView(() => import("./ImportDialog").then((m) => m.ImportDialog), null);
export const LazyGenerateDialog = lazyView(() => import("./GenerateDialog").then((m) => m.GenerateDialog), null);
