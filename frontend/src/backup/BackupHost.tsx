import { useEffect, useState } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { registerAction } from "../frame/registrations";
import { useToast } from "../ui/toast";
import { lazyView } from "../ui/lazyView";
import { EXPORT_DONE_TOAST, SETTINGS_PRESET_SECTIONS, type ExportPreset } from "./exportModel";
import { importFromKind } from "./start";

const ExportDialog = lazyView(() => import("./ExportDialog").then((m) => m.ExportDialog), null);

const strings = (v: unknown): string[] | undefined =>
  Array.isArray(v) ? v.filter((e): e is string => typeof e === "string") : undefined;

/** The preset of "Export settings": a group's servers when the sidebar names them. */
function settingsPreset(arg: unknown): ExportPreset {
  const serverIds = typeof arg === "object" && arg !== null ? strings((arg as { serverIds?: unknown }).serverIds) : undefined;
  return serverIds
    ? { sections: ["servers"], serverIds, titleKey: "shell.app.exportGroupTitle" }
    : { sections: SETTINGS_PRESET_SECTIONS, titleKey: "shell.app.exportSettingsTitle" };
}

function vaultPreset(arg: unknown): ExportPreset {
  const ids = strings(arg);
  return { sections: ["vault"], ...(ids ? { vaultAccountIds: ids } : {}), titleKey: "shell.app.exportVaultTitle" };
}

/** The export dialog and the import and export actions of menus, palette, sidebar and vault. */
export function BackupHost() {
  const store = useFrameStore();
  const toast = useToast();
  const [preset, setPreset] = useState<ExportPreset | null>(null);
  useEffect(() => {
    const open = (p: ExportPreset) => {
      toast.dismiss(EXPORT_DONE_TOAST);
      setPreset(p);
    };
    const offs = [
      registerAction("backup.import", () => importFromKind(store, "orbackup", "file")),
      registerAction("backup.importSshConfig", () => importFromKind(store, "ssh-config", "file")),
      registerAction("backup.exportSettings", (arg) => open(settingsPreset(arg))),
      registerAction("backup.exportVault", (arg) => open(vaultPreset(arg))),
    ];
    return () => offs.forEach((off) => off());
  }, [store, toast]);
  return preset && <ExportDialog preset={preset} onClose={() => setPreset(null)} />;
}
