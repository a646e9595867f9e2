import { translate, translateIn } from "../i18n";
import { INTERFACE_LANGUAGES } from "../commands/registry";
import type { Platform } from "./platform";

export type SettingsCategoryId =
  | "general" | "appearance" | "terminal" | "shortcuts" | "security" | "extpm" | "remote" | "logging" | "recording"
  | "transfer" | "ai" | "backup" | "updates";

export interface SettingsCategory {
  readonly id: SettingsCategoryId;
  readonly icon: string;
}

/** The categories in display order; labels are settings.category.ID. */
export const CATEGORIES: readonly SettingsCategory[] = [
  { id: "general", icon: "sliders-horizontal" },
  { id: "appearance", icon: "palette" },
  { id: "terminal", icon: "terminal" },
  { id: "shortcuts", icon: "keyboard" },
  { id: "security", icon: "shield" },
  { id: "extpm", icon: "plug-zap" },
  { id: "remote", icon: "monitor" },
  { id: "logging", icon: "scroll-text" },
  { id: "recording", icon: "history" },
  { id: "transfer", icon: "arrow-left-right" },
  { id: "ai", icon: "sparkles" },
  { id: "backup", icon: "save" },
  { id: "updates", icon: "download" },
];

export const categoryLabel = (id: SettingsCategoryId) => translate(`settings.category.${id}`);

/** One row of the settings index: where a setting lives and how it is found. */
export interface SettingRowEntry {
  readonly id: string;
  readonly category: SettingsCategoryId;
  /** Message key of the section the row is in. */
  readonly groupKey: string;
  /** Message key of the label the row shows, which the search finds in both languages. */
  readonly labelKey: string;
  readonly labelParams?: Readonly<Record<string, string | number>>;
  readonly keywords: readonly string[];
  /** The platforms on which the setting applies; absent for all. */
  readonly platforms?: readonly Platform[];
  /** The language row also finds the words of "settings.language.keywords". */
  readonly languageKeywords?: boolean;
}

interface RowOptions {
  readonly keywords?: readonly string[];
  readonly labelParams?: Readonly<Record<string, string | number>>;
  readonly platforms?: readonly Platform[];
  readonly languageKeywords?: boolean;
}

function row(id: string, category: SettingsCategoryId, groupKey: string, labelKey: string, options: RowOptions = {}): SettingRowEntry {
  return { id, category, groupKey, labelKey, keywords: options.keywords ?? [], ...options };
}

const SHORTCUT_WORDS = ["단축키", "shortcut", "keybinding", "키 바꾸기"];
const FIND_WORDS = ["find", "search", "ctrl+shift+f", "검색"];

function shortcutRow(key: string, options: { find?: boolean } = {}): SettingRowEntry {
  return row(`shortcut.${key}`, "shortcuts", "settings.group.appShortcuts", `shell.shortcut.${key}`, {
    keywords: options.find ? [...SHORTCUT_WORDS, ...FIND_WORDS] : SHORTCUT_WORDS,
  });
}

/** Every setting row, in display order. */
export const SETTING_ROWS: readonly SettingRowEntry[] = [
  row("general.titlebar", "general", "settings.group.window", "settings.panes.general.titlebar", { keywords: ["title bar", "제목 표시줄", "linux"], platforms: ["linux"] }),
  row("general.prodBanner", "general", "settings.group.window", "settings.panes.general.prodBanner", { keywords: ["prod", "production", "운영", "배너"] }),
  row("general.confirmCloseMany", "general", "settings.group.window", "settings.panes.general.confirmCloseMany", { keywords: ["close", "confirm", "닫기", "확인"] }),
  row("general.confirmCloseConnected", "general", "settings.group.window", "settings.panes.general.confirmCloseConnected", { keywords: ["close", "confirm", "닫기", "확인"] }),
  row("general.confirmCloseBusy", "general", "settings.group.window", "settings.panes.general.confirmCloseBusy", { keywords: ["busy", "running", "transfer", "작업 중", "전송"] }),
  row("general.closeCheckRemote", "general", "settings.group.window", "settings.panes.general.closeCheckRemote", { keywords: ["remote", "process", "원격", "프로세스"] }),
  row("general.diag", "general", "diag.settings.group", "diag.settings.label", { keywords: ["diagnostic", "log", "debug", "trace", "진단", "로그", "디버그", "자세히", "수준"] }),
  row("general.diagExport", "general", "diag.settings.group", "diag.settings.exportLabel", { keywords: ["diagnostic", "export", "zip", "report", "support", "bug", "진단", "내보내기", "신고", "문의", "진단 정보", "충돌"] }),
  row("general.about", "general", "settings.group.about", "settings.panes.general.aboutLabel", { labelParams: { name: "Varnhelm" }, keywords: ["about", "version", "license", "버전", "라이선스"] }),
  row("appearance.language", "appearance", "settings.language.group", "settings.panes.appearance.languageLabel", { languageKeywords: true }),
  row("appearance.theme", "appearance", "settings.group.colorTheme", "settings.panes.appearance.themeLabel", { keywords: ["theme", "color", "dark", "light", "테마", "색", "다크", "라이트"] }),
  row("appearance.themeEditor", "appearance", "settings.group.colorTheme", "settings.index.appearance.themeEditor", { keywords: ["theme", "editor", "테마", "편집"] }),
  row("appearance.themeFolder", "appearance", "settings.group.colorTheme", "settings.index.appearance.themeFolder", { keywords: ["theme", "folder", "테마", "폴더"] }),
  row("appearance.zoom", "appearance", "settings.group.scale", "settings.panes.appearance.zoomLabel", { keywords: ["zoom", "확대", "축소", "배율", "hidpi", "크게", "작게", "화면 크기"] }),
  row("appearance.fontSize", "appearance", "settings.group.scale", "settings.panes.appearance.textSizeLabel", { keywords: ["font", "size", "글꼴", "글자 크기", "폰트"] }),
  row("appearance.density", "appearance", "settings.group.density", "settings.panes.appearance.densityLabel", { keywords: ["density", "compact", "comfortable", "밀도", "촘촘", "여유"] }),
  row("appearance.workspaceStyle", "appearance", "settings.group.density", "settings.panes.appearance.styleLabel", { keywords: ["workspace", "card", "simple", "작업 공간", "카드"] }),
  row("terminal.fontFamily", "terminal", "settings.group.fontAndCursor", "settings.terminal.fontFamilyLabel", { keywords: ["font", "family", "글꼴", "폰트"] }),
  row("terminal.fontSize", "terminal", "settings.group.fontAndCursor", "settings.terminal.fontSizeLabel", { keywords: ["font", "size", "글꼴", "글자 크기", "폰트"] }),
  row("terminal.useThemeFont", "terminal", "settings.group.fontAndCursor", "settings.terminal.useThemeFontLabel", { keywords: ["font", "theme", "글꼴", "테마"] }),
  row("terminal.fontWeight", "terminal", "settings.group.fontAndCursor", "settings.terminal.fontWeightLabel", { keywords: ["weight", "bold", "굵기"] }),
  row("terminal.fontWeightBold", "terminal", "settings.group.fontAndCursor", "settings.terminal.fontWeightBoldLabel", { keywords: ["weight", "bold", "굵기", "굵게"] }),
  row("terminal.letterSpacing", "terminal", "settings.group.fontAndCursor", "settings.terminal.letterSpacingLabel", { keywords: ["spacing", "간격", "자간"] }),
  row("terminal.lineHeight", "terminal", "settings.group.fontAndCursor", "settings.terminal.lineHeightLabel", { keywords: ["line", "height", "줄 간격", "행간"] }),
  row("terminal.cursorStyle", "terminal", "settings.group.fontAndCursor", "settings.terminal.cursorStyleLabel", { keywords: ["cursor", "block", "bar", "커서"] }),
  row("terminal.cursorBlink", "terminal", "settings.group.fontAndCursor", "settings.terminal.cursorBlinkLabel", { keywords: ["cursor", "blink", "커서", "깜박"] }),
  row("terminal.cursorInactiveStyle", "terminal", "settings.group.fontAndCursor", "settings.terminal.cursorInactiveStyleLabel", { keywords: ["cursor", "inactive", "커서", "비활성"] }),
  row("terminal.themed256", "terminal", "settings.group.display", "settings.terminal.themed256Label", { keywords: ["256", "color", "palette", "색"] }),
  row("terminal.unicode11", "terminal", "settings.group.display", "settings.terminal.unicode11Label", { keywords: ["unicode", "emoji", "width", "유니코드", "이모지"] }),
  row("terminal.renderer", "terminal", "settings.group.display", "settings.terminal.rendererLabel", { keywords: ["renderer", "webgl", "canvas", "렌더러", "그리기"] }),
  row("terminal.minimumContrastRatio", "terminal", "settings.group.display", "settings.terminal.minimumContrastRatioLabel", { keywords: ["contrast", "대비", "가독성"] }),
  row("terminal.drawBoldBright", "terminal", "settings.group.display", "settings.terminal.drawBoldBrightLabel", { keywords: ["bold", "bright", "굵게", "밝은"] }),
  row("terminal.scrollback", "terminal", "settings.group.scroll", "settings.terminal.scrollbackLabel", { keywords: ["scrollback", "history", "lines", "스크롤백", "기록"] }),
  row("terminal.scrollOnInput", "terminal", "settings.group.scroll", "settings.terminal.scrollOnInputLabel", { keywords: ["scroll", "input", "스크롤", "입력"] }),
  row("terminal.wheelSensitivity", "terminal", "settings.group.scroll", "settings.terminal.wheelSensitivityLabel", { keywords: ["wheel", "mouse", "scroll", "휠", "감도"] }),
  row("terminal.fastScrollModifier", "terminal", "settings.group.scroll", "settings.terminal.fastScrollModifierLabel", { keywords: ["scroll", "fast", "alt", "스크롤", "빠른"] }),
  row("terminal.copyOnSelect", "terminal", "settings.group.copyPaste", "settings.terminal.copyOnSelectLabel", { keywords: ["copy", "select", "복사", "선택"] }),
  row("terminal.rightClick", "terminal", "settings.group.copyPaste", "settings.terminal.rightClickLabel", { keywords: ["right click", "context menu", "paste", "오른쪽 클릭", "붙여넣기"] }),
  row("terminal.duplicateMode", "terminal", "settings.group.tabs", "settings.terminal.duplicateModeLabel", { keywords: ["duplicate", "clone", "shared", "복제", "공유"] }),
  row("terminal.duplicateKeepsCwd", "terminal", "settings.group.tabs", "settings.terminal.duplicateKeepsCwdLabel", { keywords: ["duplicate", "cwd", "folder", "복제", "폴더"] }),
  row("terminal.pasteConfirm", "terminal", "settings.group.copyPaste", "settings.terminal.pasteConfirmLabel", { keywords: ["paste", "confirm", "붙여넣기", "확인"] }),
  row("terminal.pasteLargeBytes", "terminal", "settings.group.copyPaste", "settings.terminal.pasteLargeBytesLabel", { keywords: ["paste", "large", "size", "붙여넣기", "크기"] }),
  row("terminal.pasteNormalizeNewlines", "terminal", "settings.group.copyPaste", "settings.terminal.pasteNormalizeNewlinesLabel", { keywords: ["paste", "newline", "crlf", "붙여넣기", "줄바꿈"] }),
  row("terminal.pasteTrim", "terminal", "settings.group.copyPaste", "settings.terminal.pasteTrimLabel", { keywords: ["paste", "trim", "whitespace", "붙여넣기", "공백"] }),
  row("terminal.links", "terminal", "settings.group.links", "settings.terminal.linksLabel", { keywords: ["link", "url", "browser", "링크", "주소"] }),
  row("terminal.middleClickPaste", "terminal", "settings.group.mouse", "settings.terminal.middleClickPasteLabel", { keywords: ["middle click", "paste", "가운데 클릭", "붙여넣기"] }),
  row("terminal.middleClickSource", "terminal", "settings.group.mouse", "settings.terminal.middleClickSourceLabel", { keywords: ["middle click", "primary", "clipboard", "가운데 클릭", "클립보드"], platforms: ["linux"] }),
  row("terminal.wordSeparators", "terminal", "settings.group.mouse", "settings.terminal.wordSeparatorsLabel", { keywords: ["word", "separator", "double click", "단어", "구분"] }),
  row("terminal.altClick", "terminal", "settings.group.mouse", "settings.terminal.altClickLabel", { keywords: ["alt", "click", "cursor", "커서"] }),
  row("terminal.osc52", "terminal", "settings.group.osc52", "settings.terminal.osc52Label", { keywords: ["osc52", "clipboard", "tmux", "vim", "클립보드"] }),
  row("terminal.backspaceKey", "terminal", "settings.group.keyboard", "settings.terminal.backspaceKeyLabel", { keywords: ["backspace", "key", "백스페이스"] }),
  row("terminal.deleteKey", "terminal", "settings.group.keyboard", "settings.terminal.deleteKeyLabel", { keywords: ["delete", "key", "삭제"] }),
  row("terminal.altIsMeta", "terminal", "settings.group.keyboard", "settings.terminal.altIsMetaLabel", { keywords: ["option", "meta", "alt", "mac"], platforms: ["darwin"] }),
  row("terminal.bell", "terminal", "common.toast.regionLabel", "settings.terminal.bellLabel", { keywords: ["bell", "beep", "sound", "벨", "소리"] }),
  row("terminal.notify", "terminal", "common.toast.regionLabel", "settings.terminal.notifyLabel", { keywords: ["notify", "notification", "osc", "알림"] }),
  row("terminal.bellNotify", "terminal", "common.toast.regionLabel", "settings.terminal.bellNotifyLabel", { keywords: ["bell", "notify", "벨", "알림"] }),
  row("terminal.notifyOs", "terminal", "common.toast.regionLabel", "settings.terminal.notifyOsLabel", { keywords: ["notification", "desktop", "system", "알림", "바탕화면"] }),
  row("terminal.notifyShowText", "terminal", "common.toast.regionLabel", "settings.terminal.notifyShowTextLabel", { keywords: ["notification", "text", "알림", "내용"] }),
  row("terminal.notifyLongSec", "terminal", "common.toast.regionLabel", "settings.terminal.notifyLongSecLabel", { keywords: ["long", "command", "finished", "명령", "완료"] }),
  row("terminal.termType", "terminal", "settings.group.connection", "settings.terminal.termTypeLabel", { keywords: ["term", "xterm", "type", "종류"] }),
  row("terminal.encoding", "terminal", "settings.group.connection", "settings.terminal.encodingLabel", { keywords: ["encoding", "utf-8", "euc-kr", "인코딩", "한글"] }),
  row("terminal.keepaliveSec", "terminal", "settings.group.connection", "settings.terminal.keepaliveSecLabel", { keywords: ["keepalive", "idle", "연결 유지", "끊김"] }),
  row("terminal.keepaliveCountMax", "terminal", "settings.group.connection", "settings.terminal.keepaliveCountMaxLabel", { keywords: ["keepalive", "count", "연결 유지", "횟수"] }),
  row("terminal.connectTimeoutSec", "terminal", "settings.group.connection", "settings.terminal.connectTimeoutSecLabel", { keywords: ["timeout", "connect", "제한 시간", "시간 초과"] }),
  row("terminal.autoReconnectSec", "terminal", "settings.group.connection", "settings.terminal.autoReconnectSecLabel", { keywords: ["reconnect", "auto", "다시 연결", "재연결"] }),
  row("terminal.autoReconnectMax", "terminal", "settings.group.connection", "settings.terminal.autoReconnectMaxLabel", { keywords: ["reconnect", "attempts", "다시 연결", "재연결"] }),
  row("terminal.showDisconnectHint", "terminal", "settings.group.connection", "settings.terminal.showDisconnectHintLabel", { keywords: ["disconnect", "hint", "끊김", "안내"] }),
  row("serial.baud", "terminal", "settings.group.serial", "settings.serial.baudLabel", { keywords: ["baud", "serial", "speed", "시리얼", "속도"] }),
  row("serial.format", "terminal", "settings.group.serial", "settings.serial.formatLabel", { keywords: ["data bits", "parity", "stop bits", "시리얼", "패리티"] }),
  row("serial.newline", "terminal", "settings.group.serial", "settings.serial.newlineLabel", { keywords: ["newline", "crlf", "serial", "줄바꿈", "시리얼"] }),
  row("serial.breakMs", "terminal", "settings.group.serial", "settings.serial.breakLabel", { keywords: ["break", "serial", "브레이크", "시리얼"] }),
  row("serial.reconnect", "terminal", "settings.group.serial", "settings.serial.reconnectLabel", { keywords: ["reconnect", "serial", "usb", "다시 연결", "시리얼"] }),
  row("serial.timestamps", "terminal", "settings.group.serial", "settings.serial.timestampsLabel", { keywords: ["timestamp", "serial", "time", "시각", "시리얼"] }),
  row("terminal.textLog", "terminal", "settings.group.textLog", "settings.terminal.textLogLabel", { keywords: ["log", "text", "save", "로그", "기록"] }),
  row("terminal.textLogDir", "terminal", "settings.group.textLog", "settings.terminal.textLogDirLabel", { keywords: ["log", "folder", "로그", "폴더"] }),
  row("terminal.textLogPattern", "terminal", "settings.group.textLog", "settings.terminal.textLogPatternLabel", { keywords: ["log", "file name", "pattern", "로그", "파일 이름"] }),
  row("terminal.textLogTimestamps", "terminal", "settings.group.textLog", "settings.terminal.textLogTimestampsLabel", { keywords: ["log", "timestamp", "로그", "시각"] }),
  row("terminal.splash", "terminal", "settings.group.splash", "settings.terminal.splashLabel", { keywords: ["splash", "banner", "배너"] }),
  row("terminal.splashLogo", "terminal", "settings.group.splash", "settings.terminal.splashLogoLabel", { keywords: ["splash", "logo", "배너", "로고"] }),
  row("terminal.splashOs", "terminal", "settings.group.splash", "settings.terminal.splashOsLabel", { keywords: ["splash", "os", "배너", "운영체제"] }),
  row("terminal.splashHostKey", "terminal", "settings.group.splash", "settings.terminal.splashHostKeyLabel", { keywords: ["splash", "host key", "fingerprint", "배너", "호스트 키"] }),
  row("terminal.splashRecording", "terminal", "settings.group.splash", "settings.terminal.splashRecordingLabel", { keywords: ["splash", "recording", "배너", "녹화"] }),
  row("terminal.splashProbe", "terminal", "settings.group.splash", "settings.terminal.splashProbeLabel", { keywords: ["splash", "probe", "facts", "배너", "서버 정보"] }),
  shortcutRow("paletteOpen"),
  shortcutRow("settingsOpen"),
  shortcutRow("sidebarToggle"),
  shortcutRow("zoomIn"),
  shortcutRow("zoomOut"),
  shortcutRow("zoomReset"),
  shortcutRow("fileNewServer"),
  shortcutRow("helpGuide"),
  shortcutRow("toolsBatch"),
  shortcutRow("sessionSftp"),
  shortcutRow("tabNext"),
  shortcutRow("tabPrev"),
  shortcutRow("tabGoto"),
  shortcutRow("tabNewLocal"),
  shortcutRow("tabClose"),
  shortcutRow("tabDuplicate"),
  shortcutRow("viewSplit"),
  shortcutRow("viewUnsplit"),
  shortcutRow("paneFocusLeft"),
  shortcutRow("paneFocusRight"),
  shortcutRow("paneMoveTabLeft"),
  shortcutRow("paneMoveTabRight"),
  shortcutRow("serialBreak"),
  shortcutRow("aiInline"),
  shortcutRow("termZoomIn"),
  shortcutRow("termZoomOut"),
  shortcutRow("termZoomReset"),
  shortcutRow("aiAgentStopAll"),
  shortcutRow("termFind", { find: true }),
  row("terminal.copyKeys", "shortcuts", "settings.group.terminalKeys", "settings.terminal.copyKeysLabel", { keywords: ["copy", "paste", "ctrl+c", "복사", "붙여넣기"] }),
  row("terminal.ctrlW", "shortcuts", "settings.group.terminalKeys", "settings.terminal.ctrlWLabel", { keywords: ["ctrl+w", "close tab", "탭 닫기"] }),
  row("terminal.disconnectKeys", "shortcuts", "settings.group.terminalKeys", "settings.terminal.disconnectKeysLabel", { keywords: ["disconnect", "끊기"] }),
  row("shortcuts.fixed", "shortcuts", "settings.group.terminalKeys", "settings.index.shortcuts.fixed", { keywords: ["fixed", "고정"] }),
  row("guard.enabled", "security", "guard.settings.title", "guard.copy.switchLabel", { keywords: ["guard", "dangerous", "rm -rf", "위험", "보호"] }),
  row("guard.blockProd", "security", "guard.settings.title", "guard.copy.blockProdLabel", { keywords: ["guard", "prod", "production", "운영"] }),
  row("guard.showNotice", "security", "guard.settings.title", "guard.settings.showNotice", { keywords: ["guard", "notice", "안내"] }),
  row("guard.pasteCheck", "security", "guard.settings.title", "guard.settings.pasteCheck", { keywords: ["guard", "paste", "붙여넣기", "검사"] }),
  row("guard.onUncertain", "security", "guard.settings.title", "guard.settings.uncertainLabel", { keywords: ["guard", "uncertain", "해석"] }),
  row("guard.prodContextPatterns", "security", "guard.settings.title", "guard.settings.prodContextsLabel", { keywords: ["guard", "prod", "production", "name", "운영", "이름"] }),
  row("guard.gradeActions", "security", "guard.settings.gradeActionsTitle", "guard.settings.gradeTable", { keywords: ["guard", "grade", "prod", "stage", "등급"] }),
  row("guard.rules", "security", "guard.settings.rulesTitle", "guard.settings.rulesList", { keywords: ["guard", "rules", "규칙"] }),
  row("guard.exceptions", "security", "guard.settings.exceptionsTitle", "guard.settings.exceptionsList", { keywords: ["guard", "exception", "allow", "예외", "허용"] }),
  row("guard.audit", "security", "guard.settings.exceptionsTitle", "guard.settings.auditLabel", { keywords: ["guard", "audit", "감사", "기록"] }),
  row("session.preventSleep", "security", "settings.group.sleep", "settings.panes.security.sleepLabel", { keywords: ["sleep", "awake", "power", "절전", "잠자기"] }),
  row("monitor.enabled", "security", "settings.group.serverResources", "settings.panes.security.monitorEnabled", { keywords: ["monitor", "cpu", "memory", "모니터", "자원"] }),
  row("monitor.intervalSec", "security", "settings.group.serverResources", "settings.panes.security.monitorInterval", { keywords: ["monitor", "interval", "간격"] }),
  row("monitor.diskIntervalSec", "security", "settings.group.serverResources", "settings.panes.security.monitorDiskInterval", { keywords: ["monitor", "disk", "디스크", "간격"] }),
  row("monitor.thresholds", "security", "settings.group.serverResources", "settings.panes.security.monitorThresholds", { keywords: ["monitor", "threshold", "warning", "경고", "기준"] }),
  row("monitor.showVirtualFs", "security", "settings.group.serverResources", "settings.panes.security.monitorVirtualFs", { keywords: ["monitor", "tmpfs", "virtual", "가상"] }),
  row("ssh.proxyCommand", "security", "settings.group.proxyCommand", "settings.panes.security.proxyLabel", { keywords: ["proxy", "proxycommand", "프록시"] }),
  row("tunnels.reconnect", "security", "settings.group.tunnels", "settings.panes.security.tunnels.reconnect", { keywords: ["tunnel", "reconnect", "터널", "다시 연결"] }),
  row("tunnels.confirmNonLoopback", "security", "settings.group.tunnels", "settings.panes.security.tunnels.confirmNonLoopback", { keywords: ["tunnel", "bind", "0.0.0.0", "터널", "주소"] }),
  row("security.hostKeys", "security", "settings.group.hostKeys", "settings.index.security.hostKeys", { keywords: ["host key", "known hosts", "fingerprint", "호스트 키"] }),
  row("auth.agentSource", "security", "settings.panes.security.agentGroup", "settings.panes.security.agentLabel", { keywords: ["ssh agent", "ssh-agent", "ssh_auth_sock", "pageant", "에이전트", "인증"] }),
  row("auth.agentPath", "security", "settings.panes.security.agentGroup", "settings.panes.security.agentPathLabel", { keywords: ["ssh agent", "socket", "pipe", "path", "에이전트", "소켓", "경로"] }),
  row("vault.autoLock.idle", "security", "settings.group.vault", "settings.vault.autoLockIdleLabel", { keywords: ["vault", "lock", "idle", "볼트", "잠금"] }),
  row("vault.autoLock.osLock", "security", "settings.group.vault", "settings.vault.autoLockOsLockLabel", { keywords: ["vault", "lock", "볼트", "잠금"] }),
  row("vault.autoLock.minimize", "security", "settings.group.vault", "settings.vault.autoLockMinimizeLabel", { keywords: ["vault", "minimize", "볼트", "최소화"] }),
  row("vault.recoveryNotice", "security", "settings.group.vault", "settings.vault.recoveryNoticeLabel", { keywords: ["vault", "recovery", "복구"] }),
  row("security.vault", "security", "settings.group.vault", "settings.index.security.vault", { keywords: ["vault", "password", "master", "볼트", "비밀번호"] }),
  row("security.policy", "security", "common.settings.policyBadgeText", "settings.panes.security.policyLabel", { keywords: ["policy", "admin", "정책", "관리자"] }),
  row("extpm.profiles", "extpm", "settings.group.profiles", "settings.extpm.profilesLabel", { keywords: ["bitwarden", "1password", "password manager", "비밀번호 관리자"] }),
  row("extpm.idleLock", "extpm", "settings.group.lockAndKeep", "settings.extpm.idleLockLabel", { keywords: ["lock", "idle", "잠금"] }),
  row("extpm.cache", "extpm", "settings.group.lockAndKeep", "settings.extpm.cacheLabel", { keywords: ["cache", "secret", "캐시", "보관"] }),
  row("extpm.lockWithVault", "extpm", "settings.group.lockAndKeep", "settings.extpm.lockWithVaultLabel", { keywords: ["lock", "vault", "잠금", "볼트"] }),
  row("remote.externalPassword", "remote", "settings.group.externalViewer", "settings.remote.externalPasswordLabel", { keywords: ["rdp", "vnc", "viewer", "password", "뷰어"] }),
  row("remote.mstscAutoPassword", "remote", "settings.group.externalViewer", "settings.remote.mstscAutoPasswordLabel", { keywords: ["mstsc", "rdp", "password"] }),
  row("remote.externalTunnel", "remote", "settings.group.externalViewer", "settings.remote.externalTunnelLabel", { keywords: ["tunnel", "ssh", "viewer", "터널"] }),
  row("remote.policy", "remote", "common.settings.policyBadgeText", "remote.settings.policyTitle", { keywords: ["policy", "admin", "정책"] }),
  row("logging.enabled", "logging", "settings.group.auditLog", "settings.logging.enabledLabel", { keywords: ["audit", "log", "감사", "로그"] }),
  row("logging.level", "logging", "settings.group.auditLog", "settings.logging.levelLabel", { keywords: ["audit", "level", "감사", "수준"] }),
  row("logging.retentionDays", "logging", "settings.group.auditLog", "settings.logging.retentionDaysLabel", { keywords: ["retention", "days", "보관", "기간"] }),
  row("logging.dir", "logging", "settings.group.auditLog", "settings.logging.dirLabel", { keywords: ["folder", "path", "폴더", "경로"] }),
  row("logging.hashChain", "logging", "settings.group.integrity", "settings.logging.hashChainLabel", { keywords: ["hash", "chain", "tamper", "해시", "위변조"] }),
  row("logging.chainMode", "logging", "settings.group.integrity", "settings.logging.chainModeLabel", { keywords: ["hmac", "sha256", "seal", "chain", "봉인", "체인"] }),
  row("logging.anchors", "logging", "settings.group.integrity", "settings.logging.anchorsLabel", { keywords: ["anchor", "anchors", "folder", "앵커", "폴더"] }),
  row("logging.key", "logging", "settings.group.integrity", "settings.logging.keyLabel", { keywords: ["key", "log key", "export", "키", "로그 키", "내보내기"] }),
  row("logging.chain", "logging", "settings.group.integrity", "settings.index.logging.chain", { keywords: ["verify", "integrity", "anchor", "검증", "무결성"] }),
  row("logging.viewer", "logging", "settings.group.logViewer", "settings.index.logging.viewer", { keywords: ["viewer", "logs", "로그", "보기"] }),
  row("syslog.enabled", "logging", "settings.group.syslog", "settings.syslog.enabledLabel", { keywords: ["syslog", "forward", "siem", "전달"] }),
  row("syslog.server", "logging", "settings.group.syslog", "settings.syslog.serverLabel", { keywords: ["syslog", "server", "host", "port", "서버"] }),
  row("syslog.tls", "logging", "settings.group.syslog", "settings.syslog.tlsLabel", { keywords: ["syslog", "tls", "certificate", "인증서"] }),
  row("syslog.passphrase", "logging", "settings.group.syslog", "settings.syslog.passphraseLabel", { keywords: ["syslog", "passphrase", "client key", "암호", "클라이언트 키"] }),
  row("syslog.test", "logging", "settings.group.syslog", "settings.index.syslog.test", { keywords: ["syslog", "test", "시험"] }),
  row("recording.defaultOn", "recording", "settings.group.recording", "settings.panes.recording.defaultOnLabel", { keywords: ["record", "recording", "녹화"] }),
  row("recording.includeInput", "recording", "settings.group.recording", "settings.panes.recording.includeInput", { keywords: ["record", "input", "keystrokes", "녹화", "입력"] }),
  row("recording.dir", "recording", "settings.group.recording", "settings.panes.recording.dir", { keywords: ["folder", "recording", "폴더", "녹화"] }),
  row("recording.retentionDays", "recording", "settings.group.recording", "settings.panes.recording.retention", { keywords: ["retention", "days", "보관", "기간"] }),
  row("transfer.sftpAutoOpen", "transfer", "settings.group.sftpSidebar", "settings.panes.transfer.sftpAutoOpen", { keywords: ["sftp", "auto", "file browser", "파일", "자동"] }),
  row("transfer.sftpFollowCwd", "transfer", "settings.group.sftpSidebar", "settings.panes.transfer.sftpFollowCwd", { keywords: ["sftp", "follow", "cwd", "폴더", "따라가기"] }),
  row("transfer.sftpFollowPrompt", "transfer", "settings.group.sftpSidebar", "settings.panes.transfer.sftpFollowPrompt", { keywords: ["sftp", "prompt", "프롬프트"] }),
  row("transfer.sftpFollowOsc7", "transfer", "settings.group.sftpSidebar", "settings.panes.transfer.sftpFollowOsc7", { keywords: ["sftp", "osc7", "osc"] }),
  row("transfer.sftpLocalFirst", "transfer", "settings.group.sftpSidebar", "settings.panes.transfer.sftpLocalFirst", { keywords: ["sftp", "local", "로컬"] }),
  row("transfer.doubleClickAction", "transfer", "settings.group.sftpSidebar", "settings.panes.transfer.doubleClickLabel", { keywords: ["double click", "open", "download", "두 번 클릭"] }),
  row("transfer.conflict", "transfer", "settings.group.conflict", "settings.panes.transfer.conflictLabel", { keywords: ["conflict", "overwrite", "skip", "덮어쓰기", "충돌"] }),
  row("transfer.backupPattern", "transfer", "settings.group.conflict", "settings.panes.transfer.patternLabel", { keywords: ["backup", "copy", "name", "보관", "이름"] }),
  row("transfer.diffBackup", "transfer", "settings.group.fileCompare", "settings.transfer.diffBackupLabel", { keywords: ["diff", "compare", "backup", "비교", "백업"] }),
  row("transfer.editor", "transfer", "settings.group.editor", "settings.panes.transfer.editorLabel", { keywords: ["editor", "vscode", "notepad", "편집기"] }),
  row("transfer.showVimEdit", "transfer", "settings.group.editor", "settings.panes.transfer.showVimEdit", { keywords: ["vim", "edit", "편집"] }),
  row("ai.enabled", "ai", "settings.group.aiFeature", "ai.settings.enable", { keywords: ["ai", "assistant", "llm", "도우미", "인공지능", "어시스턴트", "켜기"] }),
  row("ai.profiles", "ai", "settings.group.aiProviders", "ai.settings.providerList", { keywords: [
    "ai", "provider", "claude", "openai", "anthropic", "gemini", "azure", "bedrock", "ollama", "api key", "ca", "제공자", "사내 서버", "공급자 추가",
    "키", "프록시", "인증서", "연결 시험", "연결 테스트", "모델 목록",
  ] }),
  row("ai.terminalLines", "ai", "settings.group.aiSent", "ai.settings.screenLines", { keywords: ["ai", "context", "lines", "줄", "최근 줄", "문맥"] }),
  row("ai.serverInfo", "ai", "settings.group.aiSent", "ai.settings.serverInfo", { keywords: ["ai", "server", "context", "os", "서버 정보", "운영체제", "셸"] }),
  row("ai.redactIp", "ai", "settings.group.aiSent", "ai.settings.maskIp", { keywords: ["ai", "redact", "ip", "가리기", "가림", "마스킹"] }),
  row("ai.redactHost", "ai", "settings.group.aiSent", "ai.settings.maskServer", { keywords: ["ai", "redact", "host", "가리기", "가림", "호스트"] }),
  row("ai.redactMail", "ai", "settings.group.aiSent", "ai.settings.maskMail", { keywords: ["ai", "redact", "email", "가리기", "가림", "이메일"] }),
  row("ai.confirmEverySend", "ai", "settings.group.aiSent", "ai.settings.confirmEach", { keywords: ["ai", "confirm", "preview", "확인", "미리보기"] }),
  row("ai.agent", "ai", "settings.group.aiAgent", "agent.settings.enable", { keywords: ["agent", "ai", "에이전트"] }),
  row("ai.agent.maxSteps", "ai", "settings.group.aiAgent", "settings.ai.agent.maxStepsLabel", { keywords: ["agent", "steps", "단계"] }),
  row("ai.agent.maxMinutes", "ai", "settings.group.aiAgent", "settings.ai.agent.maxMinutesLabel", { keywords: ["agent", "minutes", "time", "시간"] }),
  row("ai.agent.usageLimit", "ai", "settings.group.aiAgent", "settings.ai.agent.usageLimitLabel", { keywords: ["agent", "tokens", "usage", "사용량"] }),
  row("ai.agent.commandTimeoutSec", "ai", "settings.group.aiAgent", "settings.ai.agent.commandTimeoutSecLabel", { keywords: ["agent", "timeout", "제한 시간"] }),
  row("ai.agent.outputLimitKb", "ai", "settings.group.aiAgent", "settings.ai.agent.outputLimitKbLabel", { keywords: ["agent", "output", "출력"] }),
  row("ai.agent.maxServers", "ai", "settings.group.aiAgent", "settings.ai.agent.maxServersLabel", { keywords: ["agent", "servers", "서버"] }),
  row("ai.agent.allowWrite", "ai", "settings.group.aiAgent", "agent.settings.allowWrite", { keywords: ["agent", "write", "변경"] }),
  row("ai.agent.sessionApproval", "ai", "settings.group.aiAgent", "agent.settings.grantTitle", { keywords: ["agent", "approval", "승인"] }),
  row("ai.agent.emergency", "ai", "settings.group.aiAgent", "agent.settings.stopKey", { keywords: ["agent", "stop", "emergency", "중지"] }),
  row("ai.mcp", "ai", "settings.group.aiMcp", "mcp.settings.enable", { keywords: ["mcp", "claude", "codex", "gemini"] }),
  row("ai.mcp.notify", "ai", "settings.group.aiMcp", "mcp.settings.notify", { keywords: ["mcp", "notify", "알림"] }),
  row("ai.mcp.tabScope", "ai", "settings.group.aiMcp", "mcp.settings.tabScope", { keywords: ["mcp", "tab", "scope", "탭"] }),
  row("ai.mcp.cli", "ai", "settings.group.aiMcp", "settings.ai.mcp.cliLabel", { keywords: ["mcp", "cli", "claude code", "codex", "gemini", "path", "명령줄", "경로"] }),
  row("ai.shortcut", "ai", "settings.category.shortcuts", "ai.settings.shortcutLabel", { keywords: ["단축키", "ctrl+shift+a", "입력 줄"] }),
  row("backup.exportSettings", "backup", "backup.backupSettings.exportGroup", "backup.backupSettings.exportSettings", { keywords: ["backup", "export", "백업", "내보내기"] }),
  row("backup.exportVault", "backup", "backup.backupSettings.exportGroup", "backup.backupSettings.exportVault", { keywords: ["backup", "vault", "export", "볼트"] }),
  row("backup.exportCsv", "backup", "backup.backupSettings.exportGroup", "backup.backupSettings.exportCsv", { keywords: ["csv", "export", "내보내기"] }),
  row("backup.import", "backup", "backup.backupSettings.importGroup", "backup.backupSettings.importFile", { keywords: ["import", "restore", "가져오기", "복원"] }),
  row("backup.findHere", "backup", "backup.backupSettings.importGroup", "backup.backupSettings.findHere", { keywords: ["import", "putty", "mobaxterm", "찾기"] }),
  row("backup.importTools", "backup", "backup.backupSettings.importGroup", "backup.backupSettings.importTools", { keywords: ["import", "putty", "winscp", "ssh config", "가져오기"] }),
  row("backup.undo", "backup", "backup.backupSettings.undoGroup", "backup.backupSettings.undoLabel", { keywords: ["undo", "import", "되돌리기"] }),
  row("backup.recent", "backup", "backup.backupSettings.undoGroup", "backup.backupSettings.recent", { keywords: ["recent", "import", "최근"] }),
  row("updates.enabled", "updates", "settings.group.updates", "settings.updates.enabledLabel", { keywords: ["update", "업데이트"] }),
  row("updates.channel", "updates", "settings.group.updates", "settings.updates.channelLabel", { keywords: ["channel", "beta", "stable", "채널"] }),
  row("updates.interval", "updates", "settings.group.updates", "settings.updates.intervalLabel", { keywords: ["interval", "간격"] }),
  row("updates.autoDownload", "updates", "settings.group.updates", "settings.updates.autoDownloadLabel", { keywords: ["download", "auto", "다운로드", "자동"] }),
  row("updates.status", "updates", "settings.group.checkNow", "settings.index.updates.status", { keywords: ["status", "version", "상태", "버전"] }),
];

const rowsById = new Map(SETTING_ROWS.map((r) => [r.id, r]));

export function settingRow(id: string): SettingRowEntry | undefined {
  return rowsById.get(id);
}

/** The words of a row in both interface languages, for the search. */
function searchText(entry: SettingRowEntry): string {
  const parts = [...entry.keywords];
  for (const language of INTERFACE_LANGUAGES) {
    parts.push(translateIn(language, entry.labelKey, entry.labelParams), translateIn(language, entry.groupKey));
    if (entry.languageKeywords) {
      parts.push("language", "English", ...translateIn(language, "settings.language.keywords").split(","));
    }
  }
  return normalize(parts.join("\n"));
}

const normalize = (text: string) => text.toLowerCase().normalize("NFC");

/** The ids of the rows that hold every term of the query; every row for an empty query. */
export function searchSettings(query: string): Set<string> {
  const terms = normalize(query).split(/\s+/).filter((t) => t !== "");
  const matches = new Set<string>();
  for (const entry of SETTING_ROWS) {
    if (terms.length === 0) {
      matches.add(entry.id);
      continue;
    }
    const text = searchText(entry);
    if (terms.every((t) => text.includes(t))) matches.add(entry.id);
  }
  return matches;
}

/** How many of the given rows each category holds. */
export function matchCounts(ids: Iterable<string>): Record<SettingsCategoryId, number> {
  const counts = Object.fromEntries(CATEGORIES.map((c) => [c.id, 0])) as Record<SettingsCategoryId, number>;
  for (const id of ids) {
    const entry = rowsById.get(id);
    if (entry) counts[entry.category]++;
  }
  return counts;
}

export interface SettingsTarget {
  readonly category: SettingsCategoryId;
  readonly row?: string;
}

export function settingsTarget(entry: SettingRowEntry): SettingsTarget {
  return { category: entry.category, row: entry.id };
}

/** The section keys of a category in the order of their first row. */
export function sectionsOf(category: SettingsCategoryId): string[] {
  const keys: string[] = [];
  for (const entry of SETTING_ROWS) if (entry.category === category && !keys.includes(entry.groupKey)) keys.push(entry.groupKey);
  return keys;
}
