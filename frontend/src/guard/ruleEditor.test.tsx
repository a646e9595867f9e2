/* The rule editor: ids, validation, what a save sends, and the tester's calls. */
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import type { FakeBackend } from "../test/fakeBackend";
import { RuleEditor, type RuleEntry } from "./RuleEditor";
import { guardBackend } from "./testing";

let backend: FakeBackend;
beforeEach(() => {
  applyLanguage("en");
  backend = guardBackend();
  backend.answer("guard:saveRules", { ok: true, rules: [], errors: [] }).answer("guard:test", []);
});

const user = (id: string, extra: Record<string, unknown> = {}): RuleEntry => ({
  id, name: id, enabled: true, severity: "danger", mode: "command", program: "rm", source: "user", locked: false, active: true, ...extra,
});

function open(props: { existing?: RuleEntry | null; seed?: RuleEntry | null; userRules?: RuleEntry[]; builtinIds?: string[] } = {}) {
  const onSaved = vi.fn();
  render(
    <RuleEditor existing={props.existing ?? null} seed={props.seed ?? null} userRules={props.userRules ?? []}
      builtinIds={props.builtinIds ?? []} onClose={vi.fn()} onSaved={onSaved} />,
  );
  return onSaved;
}
const field = (label: string) => screen.getByLabelText(new RegExp(`^${label}`), { selector: "input, textarea, select" }) as HTMLInputElement;
const save = () => act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));

describe("rule editor", () => {
  it("makes the id from the name, past the ids that are taken", () => {
    open({ userRules: [user("user.block-drop-table")] });
    fireEvent.change(field("Name"), { target: { value: "Block DROP TABLE" } });
    expect(screen.getByText("Rule ID: user.block-drop-table-2")).toBeTruthy();
  });

  it.each([
    ["a name of 100 characters", { name: "x".repeat(100) }, "The name can be up to 80 characters."],
    ["a command rule without a program", { name: "ok", program: "" }, "Enter a program name, for example rm."],
  ])("refuses %s", async (_case, values, message) => {
    open();
    for (const [key, value] of Object.entries(values)) fireEvent.change(field(key === "name" ? "Name" : "Program"), { target: { value } });
    await save();
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(backend.callsOf("guard:saveRules")).toEqual([]);
  });

  it("keeps a too long pattern in mind after switching to command mode", async () => {
    open();
    fireEvent.change(field("Name"), { target: { value: "Big" } });
    fireEvent.click(screen.getByRole("radio", { name: "Regex" }));
    fireEvent.change(field("Regular expression"), { target: { value: "a".repeat(600) } });
    fireEvent.click(screen.getByRole("radio", { name: "Command" }));
    fireEvent.change(field("Program"), { target: { value: "rm" } });
    expect(screen.getByRole("alert").textContent).toBe("The pattern can be up to 500 characters.");
  });

  it("saves an edited rule last, without the members the form does not hold", async () => {
    const first = user("user.a", { needsProgram: true, serverTags: ["x"], flags: ["r", "f"], args: ["/"] });
    const onSaved = open({ existing: first, userRules: [first, user("user.b"), user("user.c")] });
    fireEvent.change(field("Message"), { target: { value: "  careful  " } });
    await save();
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    const [list] = backend.callsOf("guard:saveRules")[0]! as [Record<string, unknown>[]];
    expect(list.map((r) => r.id)).toEqual(["user.b", "user.c", "user.a"]);
    expect(list[2]).toEqual({
      id: "user.a", name: "user.a", enabled: true, severity: "danger", mode: "command", program: "rm", flags: ["r", "f"], args: ["/"], message: "careful",
    });
  });

  it("shows the error of a stored entry that the save dropped", async () => {
    backend.answer("guard:saveRules", { ok: false, rules: [], errors: [{ index: 0, id: "user.bad", message: "The name is missing." }] });
    const onSaved = open({ existing: user("user.a"), userRules: [user("user.bad", { name: "" }), user("user.a")] });
    await save();
    expect((await screen.findByRole("alert")).textContent).toBe("The name is missing.");
    expect(onSaved).not.toHaveBeenCalled();
  });

  it("tries lines once they settle, with the rule as written, and clears without a call", async () => {
    open({ userRules: [user("user.b")] });
    const tester = field("Try it");
    fireEvent.change(tester, { target: { value: "rm -rf /" } });
    fireEvent.change(tester, { target: { value: "rm -rf /\n  \nls" } });
    await waitFor(() => expect(backend.callsOf("guard:test")).toHaveLength(1), { timeout: 2000 });
    expect(backend.callsOf("guard:test")[0]).toEqual([{ lines: ["rm -rf /", "ls"], grade: "prod", draftRules: [user("user.b")] }]);
    fireEvent.change(field("Name"), { target: { value: "Wipe" } });
    fireEvent.change(field("Program"), { target: { value: "wipefs" } });
    await waitFor(() => expect(backend.callsOf("guard:test")).toHaveLength(2), { timeout: 2000 });
    const draft = (backend.callsOf("guard:test")[1]![0] as { draftRules: { id: string }[] }).draftRules;
    expect(draft.map((r) => r.id)).toEqual(["user.b", "user.wipe"]);
    fireEvent.change(tester, { target: { value: "" } });
    await new Promise((r) => setTimeout(r, 400));
    expect(backend.callsOf("guard:test")).toHaveLength(2);
  });
});
