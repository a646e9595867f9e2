import { applyLanguage } from "../i18n";
import { continuationKind } from "./lineState";
import { isLineChunk } from "./holdQueue";
import { isSecretPrompt, splitPrompt } from "./lineReader";
import {
  actionLabels, hitSummary, makeUserRuleId, oneLinePreview, parseTagList, sortHits, typedTextMatches, type GuardHit,
} from "./model";
import { hit } from "./testing";

describe("guard model helpers", () => {
  it("sorts hits by action, then line, keeping equal ones in order", () => {
    const hits: GuardHit[] = [hit("a", "confirm", { line: 1 }), hit("b", "block", { line: 3 }), hit("c", "confirm"), hit("d", "confirm")];
    expect(sortHits(hits).map((h) => h.ruleId)).toEqual(["b", "c", "d", "a"]);
  });

  it.each([
    ["Web1", " web1 ", true],
    ["", "", false],
    [" ", "  ", false],
    ["web", "web1", false],
  ])("typed %j against %j matches: %s", (typed, target, matches) => {
    expect(typedTextMatches(typed, target)).toBe(matches);
  });

  it("previews one line of at most 200 code points", () => {
    expect(oneLinePreview("a\tb\n\nc  ")).toBe("a b c");
    const long = "가".repeat(201);
    expect(oneLinePreview(long)).toBe(`${"가".repeat(200)}…`);
  });

  it("makes user rule ids from names", () => {
    expect(makeUserRuleId("Disk Wipe!", ["user.disk-wipe"])).toBe("user.disk-wipe-2");
    expect(makeUserRuleId("Block DROP TABLE", ["user.block-drop-table", "user.block-drop-table-2"])).toBe("user.block-drop-table-3");
    expect(makeUserRuleId("!!!", [], "ab12")).toBe("user.rule-ab12");
    expect(makeUserRuleId("!!!", [])).toMatch(/^user\.rule-[0-9a-z]{4}$/);
    expect(makeUserRuleId("x".repeat(60), []).length).toBe(45);
  });

  it("keeps the first 20 distinct tags, trimmed", () => {
    const tags = Array.from({ length: 25 }, (_, i) => `t${i}`);
    expect(parseTagList(["t0", ...tags].join(","))).toEqual(tags.slice(0, 20));
    expect(parseTagList(" prod, live,prod,,\n stage ")).toEqual(["prod", "live", "stage"]);
  });

  it("reads labels in the language of the moment", () => {
    applyLanguage("ko");
    expect(actionLabels.block).toBe("차단");
    applyLanguage("en");
    expect(actionLabels.block).toBe("Block");
    expect(hitSummary([hit("fs.rm", "confirm", { name: "Remove" }), hit("x", "warn")])).toBe("May be a dangerous command: Remove (fs.rm) and 1 more");
  });
});

describe("gate text rules", () => {
  it.each([
    ["echo 'a", "quote"],
    ['echo "a\\"', "quote"],
    ["ls \\", "join"],
    ["ls \\\\", null],
    ["a ||", "join"],
    ["a |  ", "join"],
    ["echo 'x' done", null],
  ])("%j continues as %s", (text, kind) => {
    expect(continuationKind(text)).toBe(kind);
  });

  it.each([
    ["\x1b[200~ls\rpwd\x1b[201~", false],
    ["\x1b[200~ls\x1b[201~\rrm -rf /\x1b[201~", true],
    ["\x1b\r", false],
    ["ls\r", true],
    ["\x1b[A", false],
  ])("%j is a chunk of lines: %s", (data, chunk) => {
    expect(isLineChunk(data)).toBe(chunk);
  });

  it.each([
    ["ann@web1:~/src$ rm -rf x", "rm -rf x"],
    ["[ann@web1 src]# systemctl stop db", "systemctl stop db"],
    ["PS C:\\Users\\ann> Remove-Item x", "Remove-Item x"],
    ["C:\\Users\\ann>del x", "del x"],
    ["~/src% ls", "ls"],
    ["(venv) src$ pip install x", "pip install x"],
    ["no prompt here", null],
  ])("splits the prompt off %j", (text, command) => {
    expect(splitPrompt(text)).toBe(command);
  });

  it.each([
    ["[sudo] password for ann:", true],
    ["Enter passphrase for key '/k': ", true],
    ["비밀번호: ", true],
    ["OTP code:", true],
    ["echo password", false],
  ])("%j asks for a secret: %s", (text, secret) => {
    expect(isSecretPrompt(text)).toBe(secret);
  });
});
