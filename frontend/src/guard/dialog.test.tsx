/* The guard dialog and its panel: what may run, what is sent in which order, and what the rows show. */
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import type { FakeBackend } from "../test/fakeBackend";
import { maskForDisplay } from "./display";
import { GuardDialog } from "./GuardDialog";
import type { DialogKind } from "./gate";
import type { GuardDecision } from "./model";
import { decisionOf, guardBackend, hit } from "./testing";
import { choose } from "../test/choose";

let backend: FakeBackend;
beforeEach(() => {
  applyLanguage("en");
  backend = guardBackend();
  backend.answer("guard:resolve", { ok: true }).answer("guard:snooze", { ok: true, untilMs: 1 }).answer("guard:addException", { ok: true });
});

function open(decision: GuardDecision, kind: DialogKind = "terminal", command = "rm -rf /srv", local = false) {
  const onAnswer = vi.fn();
  render(<GuardDialog request={{ decision, kind, command, method: "origin", serverId: "srv" }} local={local} onAnswer={onAnswer} />);
  return onAnswer;
}
const runOnce = () => screen.getByRole("button", { name: "Run once" }) as HTMLButtonElement;

describe("guard dialog", () => {
  it("keeps Run once off until the server name is typed, ignoring case and blanks", async () => {
    const onAnswer = open(decisionOf("typeName"));
    expect(runOnce().disabled).toBe(true);
    const field = screen.getByPlaceholderText("web-prod-1");
    fireEvent.change(field, { target: { value: "web-prod" } });
    expect(runOnce().disabled).toBe(true);
    fireEvent.change(field, { target: { value: "  WEB-PROD-1 " } });
    expect(runOnce().disabled).toBe(false);
    await act(async () => fireEvent.click(runOnce()));
    await waitFor(() => expect(onAnswer).toHaveBeenCalledWith("proceed"));
    expect(backend.callsOf("guard:resolve")).toEqual([["chk-1", { outcome: "proceed", typed: "  WEB-PROD-1 " }]]);
  });

  it("never enables Run once for an empty target", () => {
    open(decisionOf("typeName", { typedTarget: "", serverName: "" }));
    fireEvent.change(screen.getByRole("textbox"), { target: { value: " " } });
    expect(runOnce().disabled).toBe(true);
  });

  it("sends the exception, then the snooze, then the approval", async () => {
    const onAnswer = open(decisionOf("confirm"));
    fireEvent.click(screen.getByRole("checkbox", { name: /Snooze this rule/ }));
    choose(screen.getByRole("combobox", { name: "Snooze for" }), "15");
    fireEvent.click(screen.getByRole("checkbox", { name: /don't ask again/ }));
    await act(async () => fireEvent.click(runOnce()));
    await waitFor(() => expect(onAnswer).toHaveBeenCalledWith("proceed"));
    expect(backend.calls.map((c) => [c.channel, ...c.args])).toEqual([
      ["guard:addException", { checkId: "chk-1", ruleId: "fs.rm-root", scope: "server" }],
      ["guard:snooze", "chk-1", "fs.rm-root", 15],
      ["guard:resolve", "chk-1", { outcome: "proceed" }],
    ]);
  });

  it("stops at an exception the policy refuses and shows why", async () => {
    backend.answer("guard:addException", { ok: false, error: { code: "policy", message: "Exceptions are not allowed." } });
    const onAnswer = open(decisionOf("confirm"));
    fireEvent.click(screen.getByRole("checkbox", { name: /don't ask again/ }));
    await act(async () => fireEvent.click(runOnce()));
    expect((await screen.findByRole("alert")).textContent).toBe("Exceptions are not allowed.");
    expect(backend.calls.map((c) => c.channel)).toEqual(["guard:addException"]);
    expect(onAnswer).not.toHaveBeenCalled();
  });

  it("offers no snooze for typeName nor when snoozing is not allowed, and no exception when that is not allowed", () => {
    open(decisionOf("typeName"));
    expect(screen.queryByRole("checkbox", { name: /Snooze/ })).toBeNull();
    expect(screen.getByRole("checkbox", { name: /don't ask again/ })).toBeTruthy();
    document.body.innerHTML = "";
    open(decisionOf("confirm", { allowSnooze: false, allowException: false }));
    expect(screen.queryByRole("checkbox")).toBeNull();
  });

  it("cancels at once and gives the ticket up", async () => {
    const onAnswer = open(decisionOf("confirm"));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onAnswer).toHaveBeenCalledWith("cancel");
    await waitFor(() => expect(backend.callsOf("guard:resolve")).toEqual([["chk-1", { outcome: "cancel" }]]));
  });

  it("offers only Close for a block", () => {
    open(decisionOf("block"));
    expect(screen.queryByRole("button", { name: "Run once" })).toBeNull();
    expect(screen.getByText("A rule blocked this command, so it was not run.")).toBeTruthy();
  });

  it("shows an unread text of 300 lines as its first 100 rows, a risky row beyond, and how many were left out", () => {
    const text = Array.from({ length: 300 }, (_, i) => (i === 249 ? "rm -rf /" : `echo ${i + 1}`)).join("\n");
    open(decisionOf("confirm", { commandMasked: "" }, [hit("fs.rm-root", "confirm", { lines: [250] })]), "uncertain", text);
    const rows = document.querySelectorAll(".guard-command-row");
    expect(rows).toHaveLength(101);
    expect(rows[100]!.textContent).toContain("rm -rf /");
    expect(rows[100]!.textContent).toContain("Risky");
    expect(screen.getByText("… and 199 more lines (all 300 lines were checked)")).toBeTruthy();
  });

  it.each([
    ["en", "Local shell", ["Local", "Local shell", "Confirm"], ["Production", "web-prod-1", "Confirm"]],
    ["ko", "로컬 셸", ["로컬", "로컬 셸", "확인"], ["운영", "web-prod-1", "확인"]],
  ] as const)("names the grade once beside the server (%s)", (language, localName, local, prod) => {
    applyLanguage(language);
    const decision = decisionOf("confirm");
    open({ ...decision, serverName: localName, verdict: { ...decision.verdict, grade: "local" } }, "terminal", "rm -rf /srv", true);
    const parts = () => [...document.querySelectorAll(".guard-server .badge, .guard-server span:not(:has(*)), .guard-server b")].map((e) => e.textContent);
    expect(parts()).toEqual(local);
    document.body.innerHTML = "";
    open(decision);
    expect(parts()).toEqual(prod);
  });

  it.each([
    ["en", undefined, "A variable or command substitution makes it impossible to tell exactly what this line runs."],
    ["en", "input", "A shell reads its commands from a pipe or a file, so it is impossible to tell exactly what this line runs."],
    ["en", "code", "An interpreter's program builds the command it runs, so it is impossible to tell exactly what this line runs."],
    ["ko", "input", "셸이 파이프나 파일에서 명령을 읽어 이 줄이 정확히 무엇을 실행하는지 알 수 없습니다."],
    ["ko", "pattern", "프로그램 이름이 패턴이나 중괄호로 쓰여 이 줄이 정확히 무엇을 실행하는지 알 수 없습니다."],
  ] as const)("says what kept the line from being read (%s, %s)", (language, doubt, text) => {
    applyLanguage(language);
    const decision = decisionOf("typeName", {}, [hit("exec.pipe-to-shell", "typeName")]);
    open({ ...decision, verdict: { ...decision.verdict, unparseable: true, ...(doubt ? { doubt } : {}) } }, "terminal", "curl x | sh");
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("speaks Korean", () => {
    applyLanguage("ko");
    open(decisionOf("typeName"));
    expect(screen.getByRole("button", { name: "한 번 실행" })).toBeTruthy();
    expect(screen.getByText("실행하려면 서버 이름 web-prod-1을 정확히 입력하세요.")).toBeTruthy();
  });
});

describe("display masking", () => {
  it.each([
    ["mysql -u root -pS3cret db", "mysql -u root -p•••• db"],
    ["deploy --password hunter2 --force", "deploy --password •••• --force"],
    ["DB_PASSWORD='a b' ./run", "DB_PASSWORD=•••• ./run"],
    ["curl -H 'Authorization: Bearer abc.def' https://u:pw@x.example/", "curl -H 'Authorization: Bearer ••••' https://u:••••@x.example/"],
    ["tool --token=-x", "tool --token=-x"],
  ])("%s", (text, shown) => {
    expect(maskForDisplay(text)).toBe(shown);
  });
});
