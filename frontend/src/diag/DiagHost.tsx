import { useEffect, useRef } from "react";
import { translate } from "../i18n";
import type { Facade } from "../ipc/facade";
import { windowLabel } from "../ipc/request";
import { lazyView } from "../ui/lazyView";
import { useToast } from "../ui/toast";
import { checkPreviousCrash } from "./crashNotice";
import { closeDiagExport, openDiagExport, useDiagExportOpen } from "./exportDialogOpen";

const ExportDialog = lazyView(() => import("./ExportDialog").then((m) => m.ExportDialog), null);

/** The window's export dialog, and the notice of a crash of the previous run when the page starts. */
export function DiagHost({ api }: { api: Facade | undefined }) {
  const toast = useToast();
  const open = useDiagExportOpen();
  const checked = useRef(false);
  useEffect(() => {
    if (!api || checked.current) return;
    checked.current = true;
    void checkPreviousCrash(api.diag, windowLabel(), () => {
      toast.show(
        {
          tone: "warn",
          text: translate("diag.crash.toast"),
          action: { label: translate("diag.crash.export"), run: openDiagExport },
        },
        { duration: 0 },
      );
    });
  }, [api, toast]);
  return open && api ? <ExportDialog api={api} onClose={closeDiagExport} /> : null;
}
