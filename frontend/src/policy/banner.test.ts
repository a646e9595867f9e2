import { describe, expect, it } from "vitest";
import { setLanguage, translate } from "../i18n";
import { policyBanner } from "./banner";

const t = (key: string, params?: Record<string, unknown>) => (params ? `${key} ${JSON.stringify(params)}` : key);

describe("policy banner", () => {
  it.each([
    ["no record", null],
    ["no policy and no error", { active: false, path: "/etc/varnhelm/policy.json" }],
  ])("is not shown for %s", (_name, policy) => {
    expect(policyBanner(policy, t)).toBeNull();
  });

  it("says every line of a policy in force in order", () => {
    const banner = policyBanner({
      active: true,
      minRetentionDays: 30,
      message: "Ask IT",
      source: "file",
      failMode: "closed",
      externalPm: { allowedProviders: ["bitwarden", "1password", "keeper"], requireExternal: true, allowLocalFallback: false,
        allowWrite: false, cliPathsLocked: ["1password"] },
      warnings: ["ssh.x: unknown entry, so it was ignored"],
      path: "/etc/varnhelm/policy.json",
    }, t);
    expect(banner).toEqual({
      tone: "info",
      path: "/etc/varnhelm/policy.json",
      lines: [
        { text: 'settings.page.policyPinned settings.page.policyMinRetention {"minDays":30}' },
        { text: "Ask IT" },
        { text: 'common.policy.sourceFile {"mode":"common.policy.failClosed"}', bad: false },
        { text: 'common.policy.extpmOnlyProviders {"providers":"Bitwarden · Vaultwarden, 1Password, keeper"}' },
        { text: "common.policy.extpmRequireExternal" },
        { text: "common.policy.extpmNoLocalFallback" },
        { text: "common.policy.extpmNoWrite" },
        { text: 'common.policy.extpmCliLocked {"providers":"1Password"}' },
        { text: 'settings.page.policyWarning {"warning":"ssh.x: unknown entry, so it was ignored"}' },
      ],
    });
  });

  it.each([
    ["a failed file without policy", { active: false, error: "bad JSON", failMode: "open" },
      ['settings.page.policyFileError {"error":"bad JSON"}']],
    ["fail-closed on the strict preset", { active: true, error: "bad JSON", source: "preset", failMode: "closed", minRetentionDays: 90 },
      ['settings.page.policyPinned settings.page.policyMinRetention {"minDays":90}', 'common.policy.sourcePreset {"mode":"common.policy.failClosed"}',
        'settings.page.policyFileError {"error":"bad JSON"}']],
    ["the previous policy kept, fail mode unknown", { active: true, error: "gone", source: "lastGood", minRetentionDays: 0 },
      ["settings.page.policyPinned", 'common.policy.sourceLastGood {"mode":"common.policy.failOpen"}', 'settings.page.policyFileError {"error":"gone"}']],
  ])("warns about %s", (_name, policy, lines) => {
    const banner = policyBanner(policy, t)!;
    expect(banner.tone).toBe("error");
    expect(banner.lines.map((l) => l.text)).toEqual(lines);
    expect(banner.lines.filter((l) => l.bad).length).toBe("source" in policy ? 1 : 0);
  });

  it("tells an empty provider list from none and reads bad blocks as no restriction", () => {
    expect(policyBanner({ active: true, externalPm: { allowedProviders: [] } }, t)!.lines.map((l) => l.text))
      .toEqual(["settings.page.policyPinned", "common.policy.extpmNone"]);
    expect(policyBanner({ active: true, externalPm: "x", warnings: "w", minRetentionDays: "30" }, t)!.lines.map((l) => l.text))
      .toEqual(["settings.page.policyPinned"]);
  });

  it.each([
    ["ko", "정책 파일을 읽을 수 없어 마지막으로 정상이던 정책을 계속 적용합니다(오류 시: 허용)"],
    ["en", "The policy file can't be read, so the last good policy stays in effect (on error: allow)"],
  ])("names the mode on error in words (%s)", (language, line) => {
    setLanguage(language);
    const lines = policyBanner({ active: true, source: "lastGood", failMode: "open", error: "gone" }, translate)!.lines.map((l) => l.text);
    expect(lines).toContain(line);
    expect(lines.join("\n")).not.toMatch(/fail-/);
    setLanguage("en");
  });
});
