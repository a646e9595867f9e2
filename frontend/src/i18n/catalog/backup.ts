import type { Family } from "./family";

export const backup: Family = {
  ko: {
    "backup.backupSettings.exportGroup": "내보내기",
    "backup.backupSettings.importGroup": "가져오기",
    "backup.backupSettings.undoGroup": "되돌리기",
    "backup.exportDialog.strengthLabel": "비밀번호 강도: {label}",
    "backup.exportDialog.commonPassword": "흔히 쓰이는 비밀번호입니다. 추측하기 어려운 것으로 바꾸세요.",
    "backup.strength.veryWeak": "매우 약함",
    "backup.strength.weak": "약함",
    "backup.strength.fair": "보통",
    "backup.strength.good": "강함",
    "backup.strength.veryGood": "매우 강함",
  },
  en: {
    "backup.backupSettings.exportGroup": "Export",
    "backup.backupSettings.importGroup": "Import",
    "backup.backupSettings.undoGroup": "Undo",
    "backup.exportDialog.strengthLabel": "Password strength: {label}",
    "backup.exportDialog.commonPassword": "This is a commonly used password. Choose one that is hard to guess.",
    "backup.strength.veryWeak": "Very weak",
    "backup.strength.weak": "Weak",
    "backup.strength.fair": "Fair",
    "backup.strength.good": "Good",
    "backup.strength.veryGood": "Very good",
  },
};
