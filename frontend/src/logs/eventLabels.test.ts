// @vitest-environment node
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { applyLanguage } from "../i18n";
import { eventLabel, reasonText } from "./eventLabels";
import { fieldValue } from "./fieldLabels";

const ROOT = fileURLToPath(new URL("../../../", import.meta.url));

function sources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (!["tests", "bench", "fuzz", "test_support"].includes(name)) sources(path, out);
    } else if (/\.(cpp|hpp)$/.test(name)) {
      out.push(path);
    }
  }
  return out;
}

// A dotted name given to a call that writes an audit event, within the
// statement that calls it; the MCP tool host writes its names under "mcp.".
const NAME = /"([a-z][a-zA-Z0-9]*(?:\.[a-zA-Z0-9]+)+)"/g;
const WRITER = /(\baudit\w*|->(?:info|warn|error|log)|\.(?:info|warn|error|log)|\blog|write_event|append|audited_local|AuditEvent|\{Level::\w+)\s*[({,]/;
const HOST = /host\.audit\([^;"]*"([a-z][a-zA-Z0-9.]*)"/g;

/** Every audit event name the back end's sources write. */
function writtenEvents(): string[] {
  const names = new Set<string>();
  for (const file of [...sources(join(ROOT, "libs")), ...sources(join(ROOT, "app"))]) {
    const text = readFileSync(file, "utf8");
    // The MCP tool host's own audit() writes under "mcp." as well.
    const ownHost = file.replaceAll("\\", "/").endsWith("mcp/host.cpp");
    for (const m of text.matchAll(NAME)) {
      const name = m[1]!;
      if (name.startsWith("be.")) continue;
      const statement = text.slice(Math.max(text.lastIndexOf(";", m.index) + 1, m.index - 200), m.index);
      const underMcp = statement.includes("host.audit(") || (ownHost && /(^|[^.>\w])audit\(/.test(statement));
      if (WRITER.test(statement)) names.add(underMcp ? `mcp.${name}` : name);
    }
    for (const m of text.matchAll(HOST)) names.add(`mcp.${m[1]!}`);
  }
  return [...names].sort();
}

describe("audit event names", () => {
  const written = writtenEvents();

  it("finds the events of every area", () => {
    for (const name of ["ai.request", "agent.exec.end", "batch.server", "guard.check", "mcp.approval", "mcp.bridge.copyFailed", "vault.unlock"]) {
      expect(written).toContain(name);
    }
  });

  it.each(["en", "ko"])("gives every event the back end writes its words in %s", (language) => {
    applyLanguage(language);
    const raw = written.filter((name) => {
      const label = eventLabel(name);
      return label === name || label.startsWith("logs.") || (language === "ko" && !/[\uac00-\ud7a3]/.test(label));
    });
    expect(raw).toEqual([]);
  });
});

describe("reasons of a lost terminal connection", () => {
  // The back end keeps them in Korean; the viewer shows them in its language.
  const catalogue = (language: string) =>
    JSON.parse(readFileSync(join(ROOT, `libs/orv-i18n/catalogues/${language}/be-ssh.json`), "utf8")) as Record<string, string>;
  const ko = catalogue("ko");
  const en = catalogue("en");
  const fixed = Object.keys(ko).filter((key) => key.startsWith("be.ssh.session.lost") && !ko[key]!.includes("{"));

  it.each(["en", "ko"])("reads each one back in %s", (language) => {
    expect(fixed.length).toBeGreaterThanOrEqual(5);
    applyLanguage(language);
    for (const key of fixed) {
      expect(reasonText({ reason: ko[key] })).toBe(language === "en" ? en[key] : ko[key]);
    }
  });
});

describe("password-manager rows", () => {
  it.each([
    ["en", "Password manager unlocked", "Password manager unlock failed", "Password from a password manager", "Wrong password"],
    ["ko", "외부 비밀번호 관리자 잠금 해제", "외부 비밀번호 관리자 잠금 해제 실패", "비밀번호 관리자의 비밀번호", "비밀번호가 틀림"],
  ])("reads an unlock by how it ended, and the method and error words, in %s", (language, done, failed, method, badPassword) => {
    applyLanguage(language);
    expect(eventLabel("vault.external.unlock", { ok: true })).toBe(done);
    expect(eventLabel("vault.external.unlock", { ok: false })).toBe(failed);
    expect(eventLabel("vault.external.unlock")).toBe(done);
    expect(fieldValue("method", "externalPassword")).toBe(method);
    expect(fieldValue("error", "badPassword")).toBe(badPassword);
  });

  it("has words for every failure code a password manager writes", () => {
    const types = readFileSync(join(ROOT, "libs/orv-extpm/src/types.cpp"), "utf8");
    const names = types.slice(types.indexOf("ExtPmError::code_name"), types.indexOf("ExtPmError::msg"));
    const codes = [...names.matchAll(/"([a-zA-Z]+)"/g)].map((m) => m[1]!);
    expect(codes).toContain("twoFactorRequired");
    applyLanguage("en");
    expect(codes.filter((code) => fieldValue("error", code) === code)).toEqual([]);
  });
});

describe("MCP rows", () => {
  it.each([["en", "The agent disconnected"], ["ko", "에이전트 연결이 끊김"]])("says a call ended by the agent's going away in %s", (language, words) => {
    applyLanguage(language);
    expect(fieldValue("reason", "clientGone")).toBe(words);
  });
});
