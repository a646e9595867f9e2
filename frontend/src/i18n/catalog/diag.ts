import type { Family } from "./family";

export const diag: Family = {
  ko: {
    "diag.boundary.title": "이 화면에서 오류가 났습니다",
    "diag.boundary.hint":
      "다시 시도해 보세요. 같은 오류가 반복되면 진단 정보를 내보내 보내 주세요. 다른 탭은 그대로 쓸 수 있습니다.",
    "diag.boundary.export": "진단 정보 내보내기…",
    "diag.root.reload": "다시 불러오기",
    "diag.root.saved": "저장했습니다: {path}",
    "diag.crash.toast": "지난번에 Varnhelm이 오류로 종료되었습니다",
    "diag.crash.export": "진단 정보 내보내기",
    "diag.exportDialog.title": "진단 정보 내보내기",
    "diag.exportDialog.intro":
      "진단 로그와 시스템 정보를 zip 파일 하나로 묶습니다. 파일은 어디로도 자동으로 보내지지 않습니다.",
    "diag.exportDialog.contents": "넣을 내용",
    "diag.exportDialog.item.logs": "진단 로그",
    "diag.exportDialog.item.crash": "충돌 기록",
    "diag.exportDialog.item.system": "시스템 정보",
    "diag.exportDialog.item.connections": "연결 실패 기록",
    "diag.exportDialog.item.audit": "감사 로그 최근 24시간 포함",
    "diag.exportDialog.item.auditHint":
      "접속 기록처럼 사용자가 한 작업이 들어 있습니다. 필요할 때만 켜세요.",
    "diag.exportDialog.item.mask": "서버 주소·사용자 이름 가리기",
    "diag.exportDialog.item.maskHint":
      "호스트, IP, 계정 이름, 홈 폴더 경로를 같은 값은 같은 표시로 바꿉니다.",
    "diag.exportDialog.noteLabel": "어떤 증상인가요? (선택)",
    "diag.exportDialog.total": "예상 크기 {size}",
    "diag.exportDialog.calculating": "크기를 계산하는 중입니다",
    "diag.exportDialog.save": "저장…",
    "diag.exportDialog.openFolder": "폴더 열기",
    "diag.exportDialog.savedHint": "저장했습니다. 이 파일을 증상 설명과 함께 보내세요.",
    "diag.exportDialog.neverIncluded":
      "볼트, 세션 녹화, 원본 설정 파일, 키 파일, AI 대화는 어떤 경우에도 넣지 않습니다.",
    "diag.settings.group": "진단 로그",
    "diag.settings.label": "진단 로그 수준",
    "diag.settings.levelLabel": "진단 로그 수준",
    "diag.settings.description":
      "앱 안에서 생긴 오류와 동작을 파일로 남기는 정도입니다. 자세히로 올리면 로그 파일이 빨리 찹니다. 문제를 다시 만들어 본 뒤에는 기본으로 돌려 두세요.",
    "diag.settings.envOverride": "VARNHELM_LOG 환경 변수가 우선합니다.",
    "diag.settings.level.info": "기본",
    "diag.settings.level.debug": "자세히",
    "diag.settings.level.trace": "아주 자세히",
    "diag.settings.traceLeft": "{minutes}분 뒤 기본으로 돌아갑니다",
    "diag.settings.exportLabel": "진단 정보",
    "diag.settings.exportDescription":
      "문제를 신고할 때 증상 설명과 함께 보낼 파일을 만듭니다. 서버 주소와 사용자 이름은 기본으로 가려집니다.",
    "diag.settings.openFolder": "폴더 열기",
    "diag.settings.export": "진단 정보 내보내기…",
  },
  en: {
    "diag.boundary.title": "This screen ran into an error",
    "diag.boundary.hint":
      "Try again. If the same error keeps coming back, export the diagnostic info and send it to us. Your other tabs still work.",
    "diag.boundary.export": "Export diagnostic info…",
    "diag.root.reload": "Reload",
    "diag.root.saved": "Saved: {path}",
    "diag.crash.toast": "Varnhelm closed because of an error last time",
    "diag.crash.export": "Export diagnostic info",
    "diag.exportDialog.title": "Export diagnostic info",
    "diag.exportDialog.intro":
      "Bundles the diagnostic log and system info into one zip file. Nothing is sent anywhere automatically.",
    "diag.exportDialog.contents": "What to include",
    "diag.exportDialog.item.logs": "Diagnostic log",
    "diag.exportDialog.item.crash": "Crash records",
    "diag.exportDialog.item.system": "System info",
    "diag.exportDialog.item.connections": "Connection failure records",
    "diag.exportDialog.item.audit": "Include the audit log of the last 24 hours",
    "diag.exportDialog.item.auditHint":
      "It holds what you did, such as connection records. Turn it on only when needed.",
    "diag.exportDialog.item.mask": "Mask server addresses and user names",
    "diag.exportDialog.item.maskHint":
      "Hosts, IPs, account names and home folder paths are replaced, the same value always by the same label.",
    "diag.exportDialog.noteLabel": "What went wrong? (optional)",
    "diag.exportDialog.total": "Estimated size {size}",
    "diag.exportDialog.calculating": "Calculating the size",
    "diag.exportDialog.save": "Save…",
    "diag.exportDialog.openFolder": "Open folder",
    "diag.exportDialog.savedHint": "Saved. Send this file together with a description of the problem.",
    "diag.exportDialog.neverIncluded":
      "The vault, session recordings, the raw settings file, key files and AI conversations are never included.",
    "diag.settings.group": "Diagnostic log",
    "diag.settings.label": "Diagnostic log level",
    "diag.settings.levelLabel": "Diagnostic log level",
    "diag.settings.description":
      "How much the app writes to its log file about errors and what it is doing. A more detailed level fills the log files faster. Set it back to Default after you have reproduced the problem.",
    "diag.settings.envOverride": "The VARNHELM_LOG environment variable takes priority.",
    "diag.settings.level.info": "Default",
    "diag.settings.level.debug": "Detailed",
    "diag.settings.level.trace": "Very detailed",
    "diag.settings.traceLeft": "Returns to Default in {minutes} min",
    "diag.settings.exportLabel": "Diagnostic info",
    "diag.settings.exportDescription":
      "Creates the file to send with your description when you report a problem. Server addresses and user names are masked by default.",
    "diag.settings.openFolder": "Open folder",
    "diag.settings.export": "Export diagnostic info…",
  },
};
