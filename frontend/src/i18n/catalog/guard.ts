import type { Family } from "./family";

export const guard: Family = {
  ko: {
    "guard.settings.title": "위험 명령 보호",
    "guard.settings.gradeActionsTitle": "서버 등급별 동작",
    "guard.settings.rulesTitle": "규칙",
    "guard.settings.exceptionsTitle": "예외",
  },
  en: {
    "guard.settings.title": "Command guard",
    "guard.settings.gradeActionsTitle": "Actions by server grade",
    "guard.settings.rulesTitle": "Rules",
    "guard.settings.exceptionsTitle": "Exceptions",
  },
};
