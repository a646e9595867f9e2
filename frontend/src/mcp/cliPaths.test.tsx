import { act, fireEvent, screen } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { registerSettingsSection } from "../settings/SettingsContext";
import { settle } from "../test/frameHarness";
import { openSettingsPage, settingRow } from "../test/settingsHarness";
import { McpSection } from "./McpSettings";

let off: () => void;
beforeEach(() => {
  applyLanguage("en");
  off = registerSettingsSection({ category: "ai", groupKey: "settings.group.aiMcp", Component: McpSection });
});
afterEach(() => act(() => off()));

type Rec = Record<string, unknown>;

/** A back end that stores the paths and answers detection from them, as the service does. */
async function page(stored: Record<string, string>, detect: ((paths: Record<string, string>) => Rec[]) | null, lang: "en" | "ko" = "en") {
  const paths = { ...stored };
  const p = await openSettingsPage("ai", {
    "settings:load": { ui: { language: "en" }, ai: { enabled: true } },
    "mcp:status": { enabled: false, noticeNeeded: false },
    "mcp:clients": [],
    "mcp:cliDetect": () => {
      if (!detect) throw { code: "failed", message: "no" };
      return detect(paths);
    },
    "mcp:cliSetPath": (kind: unknown, path: unknown) => {
      if (typeof path === "string" && !path.startsWith("/")) return { ok: false, error: { code: "internal", message: "File not found." } };
      if (typeof path === "string") paths[kind as string] = path;
      else delete paths[kind as string];
      return { ok: true };
    },
  });
  await act(async () => {
    applyLanguage(lang);
    await settle();
  });
  return { ...p, paths };
}

const records = (paths: Record<string, string>): Rec[] => [
  paths["claude-code"]
    ? { kind: "claude-code", found: true, allowed: true, path: paths["claude-code"], userPath: true, version: "2.0.1" }
    : { kind: "claude-code", found: true, allowed: true, path: "/usr/local/bin/claude", version: "2.0.0" },
  paths.codex
    ? { kind: "codex", found: true, allowed: true, path: paths.codex, userPath: true, problem: "versionTimeout" }
    : { kind: "codex", found: false, allowed: true, problem: "notFound" },
  { kind: "gemini", found: false, allowed: true, problem: "notFound" },
];

const field = (name: string) => screen.getByRole("textbox", { name }) as HTMLInputElement;
const rowOf = (kind: string) => document.querySelector(`[data-cli-path="${kind}"]`) as HTMLElement;
const press = async (kind: string, label: string) => {
  await act(async () => {
    fireEvent.click(Array.from(rowOf(kind).querySelectorAll("button")).find((b) => b.textContent === label)!);
    await settle();
  });
};

describe("agent CLI path rows", () => {
  it("show the stored path, the found path as placeholder and the row's detail", async () => {
    await page({ codex: "/opt/codex" }, records);
    expect(settingRow("ai.mcp.cli").textContent).toContain("Agent CLI paths");
    expect(settingRow("ai.mcp.cli").textContent).toContain("This PC only");
    expect(settingRow("ai.mcp.cli").textContent).toContain("Only executables named claude, codex or gemini are allowed");
    expect([field("Claude Code path").value, field("Claude Code path").placeholder]).toEqual(["", "/usr/local/bin/claude"]);
    expect([field("Codex CLI path").value, field("Codex CLI path").placeholder]).toEqual(["/opt/codex", "/opt/codex"]);
    expect([field("Gemini CLI path").value, field("Gemini CLI path").placeholder]).toEqual(["", "Auto-detect"]);
    expect(rowOf("claude-code").textContent).toContain("2.0.0 · /usr/local/bin/claude");
    expect(rowOf("codex").textContent).toContain("Couldn't read the version of /opt/codex within 15 seconds.");
    expect(rowOf("gemini").textContent).toContain("Not installed");
    expect(field("Codex CLI path").className).toContain("cli-path-field");
  });

  it("set a typed path trimmed, send the shown path again, clear with an empty field and show a refusal's reason with the search again", async () => {
    const { backend, paths } = await page({ codex: "/opt/codex" }, records);
    fireEvent.change(field("Claude Code path"), { target: { value: "  /home/u/bin/claude " } });
    await press("claude-code", "Set");
    expect(paths["claude-code"]).toBe("/home/u/bin/claude");
    expect(field("Claude Code path").value).toBe("/home/u/bin/claude");
    expect(rowOf("claude-code").textContent).toContain("2.0.1 · /home/u/bin/claude");

    await press("codex", "Set");
    fireEvent.change(field("Gemini CLI path"), { target: { value: "bin/gemini" } });
    await press("gemini", "Set");
    expect(field("Gemini CLI path").value).toBe("");
    expect(rowOf("gemini").querySelector("[role=alert]")?.textContent).toBe("File not found.");

    fireEvent.change(field("Claude Code path"), { target: { value: "   " } });
    await press("claude-code", "Set");
    await press("codex", "Clear");
    expect(backend.callsOf("mcp:cliSetPath")).toEqual([
      ["claude-code", "/home/u/bin/claude"], ["codex", "/opt/codex"], ["gemini", "bin/gemini"], ["claude-code", null], ["codex", null],
    ]);
    expect(paths).toEqual({});
    expect([field("Claude Code path").value, field("Codex CLI path").value]).toEqual(["", ""]);
    expect(field("Codex CLI path").placeholder).toBe("Auto-detect");
  });

  it("are all shown, empty and without detail, when detection fails, and speak Korean", async () => {
    await page({}, null, "ko");
    for (const name of ["Claude Code 경로", "Codex CLI 경로", "Gemini CLI 경로"]) {
      expect([field(name).value, field(name).placeholder]).toEqual(["", "자동 감지"]);
    }
    expect(rowOf("codex").querySelector(".setting-description")).toBeNull();
    expect(settingRow("ai.mcp.cli").textContent).toContain("에이전트 CLI 경로");
  });
});
