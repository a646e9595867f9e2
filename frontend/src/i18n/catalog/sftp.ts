import type { Family } from "./family";

export const sftp: Family = {
  ko: {
    "sftp.fileUtil.rawError": "작업을 마치지 못했습니다. ({message})",
  },
  en: {
    "sftp.fileUtil.rawError": "The operation couldn't be completed. ({message})",
  },
};
