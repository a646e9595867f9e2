import type { Family } from "./family";

export const common: Family = {
  ko: {
    "common.action.cancel": "취소",
    "common.action.close": "닫기",
    "common.action.retry": "다시 시도",
  },
  en: {
    "common.action.cancel": "Cancel",
    "common.action.close": "Close",
    "common.action.retry": "Retry",
  },
};
