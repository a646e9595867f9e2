import type { Family } from "./family";

export const backup: Family = {
  ko: {
    "backup.backupSettings.exportGroup": "내보내기",
    "backup.backupSettings.importGroup": "가져오기",
    "backup.backupSettings.undoGroup": "되돌리기",
  },
  en: {
    "backup.backupSettings.exportGroup": "Export",
    "backup.backupSettings.importGroup": "Import",
    "backup.backupSettings.undoGroup": "Undo",
  },
};
