import { applyLanguage } from "../i18n";
import { CommandRegistry } from "../commands/registry";
import { registerAppCommands, registerDataCommands, registerFrameCommands } from "../frame/appCommands";
import { registerAction } from "../frame/registrations";
import { searchSettings } from "../settings/settingsIndex";
import { startedStore } from "../test/frameHarness";
import { paletteItems, paletteSections } from "./items";

/*
 * Every search word given for a command or a settings row, typed alone into
 * the palette and the settings search, in both interface languages. A word
 * several entries share may bring up any of them first, and so may an entry
 * that holds the word itself in its title or keywords.
 */

const FAVORITE = { id: "f1", serverId: null, name: "Site", order: 1, remotePath: "/srv/www/site", localPath: "/home/me/site" };

const SERIAL = ["serial", "console", "com", "콘솔"];

const COMMAND_WORDS: readonly (readonly [string, readonly string[]])[] = [
  ["bookmark.open:f1", ["bookmark", "path favorites", "경로 즐겨찾기", "북마크", "/srv/www/site", "/home/me/site"]],
  ["help.diagExport", ["diagnostic", "report", "bug", "support", "log"]],
  ["tools.themeEditor", ["theme", "color", "font", "색", "글꼴"]],
  ...(["ai.inline", "ai.panel"] as const).map((id) => [id, [
    "ai", "claude", "gpt", "llm", "artificial intelligence", "인공지능", "assistant", "어시스턴트", "generate command", "명령 만들기", "explain", "설명",
  ]] as const),
  ["mcp.cliTab", ["agent", "cli", "claude", "codex", "gemini", "mcp"]],
  ["serial.sendBreak", SERIAL],
  ["serial.dtr", [...SERIAL, "signal lines", "신호선"]],
  ["serial.rts", [...SERIAL, "signal lines", "신호선"]],
  ["serial.reconfigure", [...SERIAL, "baud rate", "보드 레이트", "parity", "패리티"]],
  ["serial.reconnect", [...SERIAL, "reconnect", "다시 연결"]],
  ["serial.quick", SERIAL],
  ["backup.exportSettings", ["export", "backup", "orbackup", "백업", "내보내기"]],
  ["backup.exportVault", ["export vault", "export", "backup", "password", "account", "백업", "비밀번호", "계정", "내보내기"]],
  ["help.update", ["update", "new version", "업데이트", "새 버전", "업데이트 확인", "check for updates"]],
];

const ROW_WORDS: readonly (readonly [string, readonly string[]])[] = [
  ["general.titlebar", ["title bar", "제목 표시줄", "linux"]],
  ["appearance.zoom", ["zoom", "확대", "축소", "배율", "hidpi", "크게", "작게", "화면 크기"]],
  ["general.diag", ["log", "diagnostic", "debug", "trace", "로그", "진단", "디버그", "자세히", "수준"]],
  ["general.diagExport", ["report", "support", "export", "bug", "신고", "문의", "내보내기", "진단 정보", "충돌"]],
  ["ai.enabled", ["ai", "인공지능", "어시스턴트", "켜기", "assistant", "llm"]],
  ["ai.profiles", [
    "claude", "openai", "gemini", "azure", "bedrock", "사내 서버", "ollama", "공급자 추가", "키", "api key", "프록시", "인증서", "ca",
    "연결 시험", "연결 테스트", "모델 목록",
  ]],
  ["ai.terminalLines", ["최근 줄", "문맥", "context"]],
  ["ai.serverInfo", ["운영체제", "셸", "os"]],
  ["ai.redactIp", ["ip", "가림", "마스킹", "redact"]],
  ["ai.redactHost", ["호스트", "가림", "redact"]],
  ["ai.redactMail", ["이메일", "email", "가림", "redact"]],
  ["ai.confirmEverySend", ["미리보기", "preview", "확인"]],
  ["ai.shortcut", ["단축키", "ctrl+shift+a", "입력 줄"]],
];

/** For each word, the palette entries it was given to. */
function owners(): Map<string, Set<string>> {
  const map = new Map<string, Set<string>>();
  const add = (id: string, words: readonly string[]) => {
    for (const w of words) map.set(w, (map.get(w) ?? new Set()).add(id));
  };
  for (const [id, words] of COMMAND_WORDS) add(id, words);
  for (const [row, words] of ROW_WORDS) add(`settings.entry:${row}`, words);
  return map;
}

const ACTIONS = [
  "bookmark.open", "bookmark.save", "bookmark.manage", "help.diagExport", "help.update", "ai.inline", "ai.panel", "mcp.cliTab",
  "serial.sendBreak", "serial.dtr", "serial.rts", "serial.reconfigure", "serial.reconnect", "serial.quick",
  "backup.exportSettings", "backup.exportVault",
];

/**
 * Words that the matcher reads more strongly in another command's title in
 * English ("re…port" in "reconnect serial port", "…or backup" in "import
 * backup") than in the keyword, and "화면 크기" in "화면 글자 크기" (the interface
 * font size) in Korean: their owner is only near the top.
 */
const NEAR_TOP: Readonly<Record<string, readonly string[]>> = { en: ["report", "orbackup"], ko: ["화면 크기"] };

async function palette(language: string) {
  const harness = await startedStore({ "bookmarks:list": [FAVORITE], "settings:load": { ui: { language }, terminal: {} } });
  const registry = new CommandRegistry();
  const host = { store: harness.store, api: harness.store.api, paneArea: () => ({ width: 1200, height: 800 }) };
  const offs = [
    ...ACTIONS.map((id) => registerAction(id, () => undefined)),
    registerAppCommands(host, registry),
    registerFrameCommands(host, registry),
    registerDataCommands(harness.store, registry),
  ];
  const ranked = (query: string) => {
    const items = paletteItems(registry.list(), { servers: [], mac: false });
    return paletteSections(items, query, [], []).flatMap((s) => s.items);
  };
  return { ranked, stop: () => offs.forEach((off) => off()) };
}

describe.each(["en", "ko"])("search words in the %s interface", (language) => {
  beforeEach(() => {
    applyLanguage(language);
  });

  it("bring up the command or settings row they belong to first in the palette", async () => {
    const { ranked, stop } = await palette(language);
    const misses: string[] = [];
    for (const [word, ids] of owners()) {
      const results = ranked(word);
      if (NEAR_TOP[language]!.includes(word)) {
        if (!results.slice(0, 3).some((r) => ids.has(r.id))) misses.push(`${word}: not among the first three`);
        continue;
      }
      const found = results[0];
      const holds = found !== undefined && [found.title, ...found.keywords, ...found.searchTerms].some((t) => t.toLowerCase().includes(word));
      if (!found || !(ids.has(found.id) || holds)) misses.push(`${word} → ${found?.id ?? "nothing"} (wanted ${[...ids].join(" | ")})`);
    }
    stop();
    expect(misses).toEqual([]);
  });

  it("find their settings row", () => {
    const misses = ROW_WORDS.flatMap(([row, words]) => words.filter((w) => !searchSettings(w).has(row)).map((w) => `${row}: ${w}`));
    expect(misses).toEqual([]);
  });
});
