import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { EMPTY_SCOPE, type McpPolicyView, type Scope, type ServerRow } from "./model";
import { ScopeEditor } from "./ScopeEditor";
import { choose, optionsOf } from "../test/choose";

beforeEach(() => applyLanguage("en"));

const ROWS: ServerRow[] = [
  { id: "db", name: "db\u202eprod", grade: "prod", aiBlocked: false, open: true },
  { id: "lab", name: "lab", grade: "test", aiBlocked: false, open: false },
  { id: "web", name: "web", grade: "stage", aiBlocked: false, open: true },
  { id: "nope", name: "nope", grade: "dev", aiBlocked: true, open: true },
];

function editor(initial: Scope, options: { policy?: McpPolicyView | null; hideProd?: boolean; mode?: "pair" | "edit" } = {}) {
  const onSave = vi.fn();
  render(<ScopeEditor mode={options.mode ?? "edit"} initial={initial} rows={ROWS} policy={options.policy ?? null} hideProd={options.hideProd}
    onSave={onSave} onClose={() => undefined} />);
  const dialog = screen.getByRole("dialog");
  const box = (id: string) => within(dialog.querySelector<HTMLElement>(`[data-server="${id}"]`)!).getAllByRole("checkbox")[0] as HTMLInputElement;
  return { dialog, box, onSave, save: () => fireEvent.click(within(dialog).getByRole("button", { name: options.mode === "pair" ? "Allow" : "Save" })) };
}

describe("the scope editor", () => {
  it("keeps production out until it is included, then offers it as the highest environment", () => {
    const { dialog, box, save, onSave } = editor(EMPTY_SCOPE);
    expect(box("db").disabled).toBe(true);
    expect(dialog.textContent).toContain("Production is excluded by default");
    expect(dialog.textContent).toContain("db<U+202E>prod");
    const grade = within(dialog).getByRole("combobox") as HTMLSelectElement;
    expect(optionsOf(grade).map((o) => o.dataset.value)).toEqual(["test", "dev", "stage"]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Include production servers…" }));
    fireEvent.click(within(within(dialog).getByRole("alertdialog")).getByRole("button", { name: "Include production servers" }));
    expect(optionsOf(grade).map((o) => o.dataset.value)).toEqual(["test", "dev", "stage", "prod"]);
    expect(grade.value).toBe("prod");
    choose(grade, "prod");
    fireEvent.click(box("db"));
    save();
    expect(onSave).toHaveBeenCalledWith(expect.objectContaining({ serverIds: ["db"], maxGrade: "prod" }), "");
  });

  it("opens a scope whose highest environment is unset with production included", () => {
    const { dialog, box } = editor({ ...EMPTY_SCOPE, maxGrade: "unset", serverIds: ["db"] });
    expect((within(dialog).getByRole("combobox") as HTMLSelectElement).value).toBe("prod");
    expect(box("db").checked).toBe(true);
    expect(within(dialog).queryByRole("button", { name: "Include production servers…" })).toBeNull();
  });

  it("drops an unchecked server from the names shown and locks rows above the highest environment", () => {
    const { dialog, box, save, onSave } = editor({ ...EMPTY_SCOPE, serverIds: ["web", "lab"], showNameFor: ["web"] });
    expect(box("nope").disabled).toBe(true);
    expect(dialog.textContent).toContain("This server is set to No AI.");
    expect(dialog.textContent).toContain("Not visible now: the tab is closed");
    choose(within(dialog).getByRole("combobox"), "test");
    expect(box("web").checked).toBe(true);
    expect(dialog.textContent).toContain("Not visible because it is above the highest environment (Test)");
    fireEvent.click(box("web"));
    save();
    expect(onSave.mock.calls[0]![0]).toMatchObject({ serverIds: ["lab"], showNameFor: [], maxGrade: "test" });
  });

  it("follows the open tabs without letting rows be toggled, and hides production for CLI tabs", () => {
    const { dialog, box } = editor({ ...EMPTY_SCOPE, servers: "openTabs" }, { hideProd: true });
    expect(within(dialog).getByRole("heading", { name: "Default scope of Agent CLI tabs" })).toBeTruthy();
    expect([box("web").checked, box("web").disabled, box("lab").checked, box("db").checked]).toEqual([true, true, false, false]);
    expect(within(dialog).queryByRole("button", { name: "Include production servers…" })).toBeNull();
  });

  // Without a policy file the view reads allowTerminalContext and allowSessionApproval false.
  const NO_POLICY_FILE: McpPolicyView = { allowWrite: true, allowTerminalContext: false, allowSessionApproval: false };
  it.each([
    ["en", "Run commands", "blocked", "Offered only when an admin policy allows agents to read terminal screens",
      "Requests from external agents always need your approval in this version."],
    ["ko", "명령 실행", "막았습니다", "관리자 정책이 터미널 화면 읽기를 허용할 때만 제공됩니다",
      "이 버전에서는 외부 에이전트의 요청에 항상 승인이 필요합니다."],
  ] as const)("says why the screen and skipping are off without blaming a policy that is not there (%s)", async (lang, runName, blame, screenText, skipText) => {
    await act(async () => applyLanguage(lang));
    const { dialog } = editor({ ...EMPTY_SCOPE, tools: { read: true, run: true, screen: true }, allowSkip: true }, { policy: NO_POLICY_FILE });
    expect(dialog.textContent).not.toContain(blame);
    expect(dialog.textContent).toContain(screenText);
    expect(dialog.textContent).toContain(skipText);
    const boxes = within(dialog.querySelector<HTMLElement>(".mcp-tools")!).getAllByRole("checkbox") as HTMLInputElement[];
    expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([[true, false], [true, false], [false, true], [false, true]]);
    expect((within(dialog).getByRole("checkbox", { name: runName }) as HTMLInputElement).checked).toBe(true);
  });

  it("disables the tools the policy forbids and shows why, and never offers skipping, in Korean", async () => {
    await act(async () => applyLanguage("ko"));
    const { dialog } = editor({ ...EMPTY_SCOPE, tools: { read: true, run: true, screen: true }, allowSkip: true },
      { policy: { allowWrite: false, allowTerminalContext: true, allowSessionApproval: true } });
    const run = within(dialog).getByRole("checkbox", { name: "명령 실행" }) as HTMLInputElement;
    expect([run.checked, run.disabled]).toEqual([false, true]);
    expect(dialog.textContent).toContain("관리자 정책이 명령 실행을 막았습니다");
    const screenBox = within(dialog).getByRole("checkbox", { name: "터미널 화면 읽기" }) as HTMLInputElement;
    expect([screenBox.checked, screenBox.disabled]).toEqual([true, false]);
    const skip = within(dialog).getByRole("checkbox", { name: "이번 연결에서 비슷한 읽기 승인 건너뛰기 허용" }) as HTMLInputElement;
    expect([skip.checked, skip.disabled]).toEqual([false, true]);
  });

  it("asks for a display name in pair mode and keeps Allow off while it fails its check", () => {
    const { dialog, save, onSave } = editor(EMPTY_SCOPE, { mode: "pair" });
    const allow = within(dialog).getByRole("button", { name: "Allow" }) as HTMLButtonElement;
    const name = within(dialog).getByRole("textbox", { name: "Display name" });
    expect(allow.disabled).toBe(true);
    expect(dialog.textContent).toContain("Type a display name for this agent to allow it.");
    fireEvent.change(name, { target: { value: "   " } });
    expect(dialog.textContent).toContain("Type a display name for this agent to allow it.");
    fireEvent.change(name, { target: { value: "x".repeat(41) } });
    expect(dialog.textContent).toContain("You can use up to 40 characters.");
    expect(allow.disabled).toBe(true);
    expect(dialog.textContent).not.toContain("Type a display name");
    fireEvent.change(name, { target: { value: "  Work laptop  " } });
    expect(dialog.textContent).toContain("If no server is chosen, the agent can't see any server.");
    save();
    expect(onSave).toHaveBeenCalledWith(EMPTY_SCOPE, "Work laptop");
  });

  it("says in Korean what keeps Allow off while the name is empty", async () => {
    await act(async () => applyLanguage("ko"));
    const { dialog } = editor(EMPTY_SCOPE, { mode: "pair" });
    expect((within(dialog).getByRole("button", { name: "허용" }) as HTMLButtonElement).disabled).toBe(true);
    expect(dialog.textContent).toContain("허용하려면 이 에이전트의 표시 이름을 입력하세요.");
    fireEvent.change(within(dialog).getByRole("textbox", { name: "표시 이름" }), { target: { value: "노트북" } });
    expect(dialog.textContent).not.toContain("허용하려면");
  });
});
