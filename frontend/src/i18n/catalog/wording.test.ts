import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { translateIn } from "../index";
import type { Family } from "./family";
import { logs } from "./logs";

const families = import.meta.glob<Record<string, Family>>(["./*.ts", "!./index.ts", "!./family.ts", "!./*.test.ts"], { eager: true });
const backEnd = join(dirname(fileURLToPath(import.meta.url)), "../../../../libs/orv-i18n/catalogues");
const backEndTable = (language: string): Record<string, string> =>
  Object.assign({}, ...readdirSync(join(backEnd, language)).map((file) => JSON.parse(readFileSync(join(backEnd, language, file), "utf8"))));

/** Every text of both catalogues, the front end's families and the back end's files, as [key, English, Korean]. */
function allTexts(): [string, string, string][] {
  const out: [string, string, string][] = [];
  for (const [path, module] of Object.entries(families)) {
    const family = module[path.slice(2, -3)]!;
    for (const [key, ko] of Object.entries(family.ko)) out.push([key, family.en[key] ?? "", ko]);
  }
  const en = backEndTable("en");
  for (const [key, ko] of Object.entries(backEndTable("ko"))) out.push([key, en[key] ?? "", ko]);
  return out;
}

// One feature and one act keep one name in every Korean text, the back end's too.
describe("one Korean name for a feature or an act", () => {
  const texts = allTexts();
  it.each([
    ["the guard", /가드|(?<!위험 )명령 보호/],
    ["the resource monitor", /리소스 (모니터|표시|정보)|서버 리소스/],
    ["the emergency stop", /비상 정지/],
    ["denying", /거절/],
    ["the vault", /금고/],
  ])("calls %s by one name", (_what, other) => {
    expect(texts.filter(([, , ko]) => other.test(ko)).map(([key, , ko]) => `${key}: ${ko}`)).toEqual([]);
  });

  // A button or a command that changes something is 바꾸기; a test is 테스트.
  it.each([
    ["changing", /^Change\b/, /바꾸|바꿉/],
    ["testing", /^(Test|Send a test|Try it)\b/, /테스트/],
  ])("calls %s one word wherever an action says it", (_what, english, korean) => {
    const acts = texts.filter(([key, en]) => english.test(en) && !key.startsWith("logs.") && !key.startsWith("be."));
    expect(acts.length).toBeGreaterThan(3);
    expect(acts.filter(([, , ko]) => !korean.test(ko)).map(([key, , ko]) => `${key}: ${ko}`)).toEqual([]);
  });

  it("calls revoking 폐기 wherever the English says revoke", () => {
    const revoking = texts.filter(([, en]) => /\brevok/i.test(en));
    expect(revoking.length).toBeGreaterThan(10);
    expect(revoking.filter(([, , ko]) => !ko.includes("폐기")).map(([key, , ko]) => `${key}: ${ko}`)).toEqual([]);
  });
});

describe("Korean names shared between views", () => {
  it("calls the guard in the audit viewer what its settings call it", () => {
    const name = translateIn("ko", "guard.copy.title");
    const guardEvents = Object.entries(logs.ko).filter(([key]) => key.startsWith("logs.auditEvent.guard"));
    expect(guardEvents.length).toBeGreaterThan(0);
    for (const [key, text] of guardEvents) expect(text, key).toContain(name);
  });

  it("calls ending an agent grant what MCP calls ending a client's access", () => {
    expect(translateIn("ko", "agent.copy.autoBandRevoke")).toBe(translateIn("ko", "mcp.clients.revoke"));
  });
});

describe("the batch export's words", () => {
  const exported = (language: string): Record<string, string> =>
    JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../../../libs/orv-i18n/catalogues", language, "be-api.json"), "utf8"));

  it.each(["en", "ko"])("names a server without a saved password as the view does (%s)", (language) => {
    expect(exported(language)["be.api.batchExport.skipNoPassword"]).toBe(translateIn(language, "batch.model.skipNoPassword"));
  });
});
