import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FrameProvider } from "../frame/FrameContext";
import { hooksOf, registerAction } from "../frame/registrations";
import type { TabRecord } from "../tabs/tab";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { applyLanguage } from "../i18n";
import { BatchView } from "./BatchView";
import { choose } from "../test/choose";

const SERVERS = Array.from({ length: 12 }, (_, i) => ({
  id: `s${i}`, name: `srv${i}`, host: `10.0.0.${i}`, port: 22, username: "ops", ...(i < 2 ? { environment: "prod" } : {}),
}));

const tab = (draft: unknown, jobId: string | null = null): TabRecord =>
  ({ id: "b1", kind: "batch", serverId: "", title: "Batch run", state: "connected", batch: { jobId, draft } });

const previewOf = (ids: readonly string[], extra: Record<string, unknown> = {}) => ({
  targets: ids.map((id) => ({ serverId: id, name: id, host: "h", port: 22, user: "ops", group: "", environment: null, command: "uptime" })),
  prodCount: 0, missingVars: [], screenCommands: [], limits: { maxTargets: null }, ...extra,
});

let h: Harness;

async function view(draft: unknown, policy: unknown = { active: false, locked: [] }, jobId: string | null = null, job: unknown = null) {
  h = await startedStore({ "servers:load": { groups: [], servers: SERVERS }, "policy:get": policy });
  h.backend.answer("batch:sets", []).answer("batch:get", job).answer("batch:cancel", null);
  render(<FrameProvider value={h.store}><BatchView tab={tab(draft, jobId)} active /></FrameProvider>);
  await act(() => settle(40));
}

afterEach(() => h?.store.dispose());

const runButton = () => screen.getAllByRole("button", { name: "Run" })[0]!;

describe("running", () => {
  it("asks for the typed count with production servers and runs with it", async () => {
    const ids = SERVERS.map((s) => s.id);
    await view({ serverIds: ids, command: "uptime" });
    h.backend.answer("batch:preview", previewOf(ids, { prodCount: 2 })).answer("batch:run", { jobId: "j1" });
    fireEvent.click(runButton());
    await act(() => settle());
    const dialog = screen.getByRole("dialog", { name: "Run including production servers" });
    const field = within(dialog).getByRole("spinbutton", { name: "Enter the number of targets" });
    fireEvent.change(field, { target: { value: "11" } });
    expect((within(dialog).getByRole("button", { name: "Run" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "12" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Run" }));
    await act(() => settle());
    const [[request]] = h.backend.callsOf("batch:run") as [[Record<string, unknown>]];
    expect(request.confirmCount).toBe(12);
    expect(request.guardCheckId).toBeUndefined();
  });

  it("answers the guard with Run once and runs with its check id but no count", async () => {
    await view({ serverIds: ["s5"], command: "rm -rf /tmp/x" });
    h.backend
      .answer("batch:preview", previewOf(["s5"], { guard: { checkId: "c1", worst: "confirm", needsHuman: true, counts: { confirm: 1 }, blockedServerIds: [], unsetGradeCount: 0 } }))
      .answer("guard:resolve", { ok: true })
      .answer("batch:run", { jobId: "j2" });
    fireEvent.click(runButton());
    await act(() => settle());
    const dialog = screen.getByRole("dialog", { name: "This command may be dangerous" });
    expect(within(dialog).queryByRole("spinbutton")).toBeNull();
    const once = within(dialog).getByRole("button", { name: "Run once" });
    once.focus();
    expect(fireEvent.keyDown(once, { key: "Enter" })).toBe(false);  // Enter alone never runs it
    await act(() => settle());
    expect(h.backend.callsOf("guard:resolve")).toEqual([]);
    fireEvent.click(once);
    await act(() => settle());
    expect(h.backend.callsOf("guard:resolve")).toEqual([["c1", { outcome: "proceed" }]]);
    const [[request]] = h.backend.callsOf("batch:run") as [[Record<string, unknown>]];
    expect(request.guardCheckId).toBe("c1");
    expect("confirmCount" in request).toBe(false);
  });

  it("keeps an update of the new job that arrives before the run answers", async () => {
    await view({ serverIds: ["s3", "s4"], command: "uptime" });
    let answer: (v: unknown) => void = () => undefined;
    h.backend.answer("batch:preview", previewOf(["s3", "s4"])).on("batch:run", () => new Promise((resolve) => (answer = resolve)));
    fireEvent.click(runButton());
    await act(() => settle());
    const row = { serverId: "s3", name: "srv3", host: "10.0.0.3", status: "ok", exitCode: 0, stdout: "up 3 days", stderr: "" };
    act(() => h.backend.emit("batch:update", [{ jobId: "j3", rows: [row], done: false }]));
    act(() => answer({ jobId: "j3" }));
    await act(() => settle());
    expect(document.querySelector(".dt-row[data-key=s3] [data-status]")?.getAttribute("data-status")).toBe("ok");
    expect(document.querySelector(".dt-row[data-key=s4] [data-status]")?.getAttribute("data-status")).toBe("waiting");
    // A late running update does not take the finished row back.
    act(() => h.backend.emit("batch:update", [{ jobId: "j3", rows: [{ ...row, status: "running", stdout: "" }], done: false }]));
    expect(document.querySelector(".dt-row[data-key=s3] [data-status]")?.getAttribute("data-status")).toBe("ok");
  });

  it.each([
    ["en", "Set master password"],
    ["ko", "마스터 비밀번호 설정"],
  ])("offers to set a master password when the vault has none (%s)", async (language, label) => {
    try {
      await view({ serverIds: ["s3"], command: "uptime" });
      act(() => applyLanguage(language));
      let setups = 0;
      const offUnlock = registerAction("vault.requestUnlock", async () => true);
      const offSetup = registerAction("vault.requestMasterSetup", async () => ++setups > 0);
      const refused = { code: "failed", message: "The vault is locked. Set a master password to use saved passwords.", detail: "vault_locked" };
      h.backend.on("batch:preview", () => { throw refused; }).answer("vault:status", { unlocked: true, masterPasswordEnabled: false });
      fireEvent.click(screen.getAllByRole("button", { name: language === "en" ? "Run" : "실행" })[0]!);
      await act(() => settle());
      fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: label }));
      await act(() => settle());
      offUnlock();
      offSetup();
      expect(setups).toBe(1);
      expect(screen.queryByRole("alert")).toBeNull();
    } finally {
      applyLanguage("en");
    }
  });

  it("offers no master password for a vault that only is locked", async () => {
    await view({ serverIds: ["s3"], command: "uptime" });
    const off = registerAction("vault.requestUnlock", async () => false);
    h.backend.on("batch:preview", () => { throw { code: "failed", message: "The vault is locked.", detail: "vault_locked" }; })
      .answer("vault:status", { unlocked: false, masterPasswordEnabled: true });
    fireEvent.click(runButton());
    await act(() => settle());
    off();
    expect(within(screen.getByRole("alert")).queryByRole("button", { name: "Set master password" })).toBeNull();
  });

  it("counts the waves without the servers the preview skips, as the run does", async () => {
    await view({ serverIds: ["s0", "s1", "s2", "s3"], command: "uptime", rolling: true, rollingSize: 1 }, { active: true, locked: [], batch: { maxConcurrency: 8 } });
    expect(screen.getByText("Runs in 4 waves. 0 stops at the first failure.")).toBeTruthy();
    const targets = previewOf(["s0", "s1", "s2", "s3"]).targets.map((x, i) => ({ ...x, skip: i < 2 ? "noUser" : null }));
    h.backend.answer("batch:preview", previewOf([], { targets, waves: 2 }));
    fireEvent.click(screen.getAllByRole("button", { name: "Preview" })[0]!);
    await act(() => settle());
    expect(screen.getByText("Runs in 2 waves. 0 stops at the first failure.")).toBeTruthy();
    act(() => applyLanguage("ko"));
    expect(screen.getByText("2개 웨이브로 나눠 실행합니다. 0이면 첫 실패에서 멈춥니다.")).toBeTruthy();
    act(() => applyLanguage("en"));
  });

  it("counts the waves of the next run alike before and after a run that stopped partway", async () => {
    const ids = ["s0", "s1", "s2", "s3"];
    await view({ serverIds: ids, command: "uptime", rolling: true, rollingSize: 1 }, { active: true, locked: [], batch: { maxConcurrency: 8 } });
    const targets = previewOf(ids).targets.map((x) => ({ ...x, skip: x.serverId === "s3" ? "noPassword" : null }));
    h.backend.answer("batch:preview", previewOf([], { targets, waves: 3 })).answer("batch:run", { jobId: "j5" });
    fireEvent.click(screen.getAllByRole("button", { name: "Preview" })[0]!);
    await act(() => settle());
    expect(screen.getByText("Runs in 3 waves. 0 stops at the first failure.")).toBeTruthy();
    const row = (id: string, status: string, skip: string | null = null) =>
      ({ serverId: id, name: id, host: "h", status, exitCode: status === "failed" ? 1 : null, stdout: "", stderr: "", skip });
    const rows = [row("s0", "failed"), row("s1", "skipped", "rollingStopped"), row("s2", "skipped", "rollingStopped"), row("s3", "skipped", "noPassword")];
    h.backend.answer("batch:get", { jobId: "j5", startedAt: "", request: null, results: rows, done: true, summary: false, waves: 3, wave: 1, stoppedAfterWave: 1 });
    fireEvent.click(runButton());
    await act(() => settle());
    act(() => h.backend.emit("batch:update", [{ jobId: "j5", rows, done: true, waves: 3, wave: 1, stoppedAfterWave: 1 }]));
    await act(() => settle());
    expect(screen.getByText("The rolling run stopped partway")).toBeTruthy();
    expect(screen.getByText("Runs in 3 waves. 0 stops at the first failure.")).toBeTruthy();
  });

  it("shows no wave count and no success when the only target is skipped", async () => {
    try {
      await view({ serverIds: ["s3"], command: "uptime", rolling: true, rollingSize: 1 }, { active: true, locked: [], batch: { maxConcurrency: 8 } });
      act(() => applyLanguage("ko"));
      const rows = [{ serverId: "s3", name: "srv3", host: "h", status: "skipped", exitCode: null, stdout: "", stderr: "", skip: "noPassword" }];
      h.backend.answer("batch:preview", previewOf(["s3"])).answer("batch:run", { jobId: "j6" })
        .answer("batch:get", { jobId: "j6", startedAt: "", request: null, results: rows, done: true, summary: false, waves: 0, wave: 0 });
      expect(screen.getByText("1개 웨이브로 나눠 실행합니다. 0이면 첫 실패에서 멈춥니다.")).toBeTruthy();
      fireEvent.click(screen.getAllByRole("button", { name: "실행" })[0]!);
      await act(() => settle());
      act(() => h.backend.emit("batch:update", [{ jobId: "j6", rows, done: true, waves: 0, wave: 0 }]));
      await act(() => settle());
      expect(screen.queryByText(/웨이브로 나눠 실행합니다/)).toBeNull();
      const bar = screen.getByRole("progressbar");
      expect(bar.getAttribute("aria-valuenow")).toBe("1");
      expect(bar.classList.contains("tone-success")).toBe(false);
      expect(bar.classList.contains("tone-warning")).toBe(true);
    } finally {
      applyLanguage("en");
    }
  });

  it("letters the exported result groups as the view does", async () => {
    const row = (id: string, stdout: string) => ({ serverId: id, name: id, host: "h", status: "ok", exitCode: 0, stdout, stderr: "" });
    const job = { jobId: "j7", startedAt: "", request: null, results: [row("s0", "a"), row("s1", "b"), row("s2", "a")], done: true, summary: false };
    await view({ serverIds: ["s0", "s1", "s2"], command: "uptime" }, { active: false, locked: [] }, "j7", job);
    h.backend.answer("batch:export", "/tmp/out.csv");
    choose(screen.getByRole("combobox", { name: "Export results" }), "csv");
    await act(() => settle());
    const [[, format, labels]] = h.backend.callsOf("batch:export") as [[string, string, Record<string, string>]];
    expect(format).toBe("csv");
    expect(labels).toEqual({ s0: "Group A (baseline)", s2: "Group A (baseline)", s1: "Group B" });
  });

  it("sends a call again once after the vault was unlocked", async () => {
    await view({ serverIds: ["s3"], command: "uptime" });
    let unlocks = 0;
    const off = registerAction("vault.requestUnlock", async () => {
      unlocks++;
      return true;
    });
    let previews = 0;
    h.backend.on("batch:preview", () => {
      if (++previews === 1) throw { code: "failed", message: "The vault is locked.", detail: "vault_locked" };
      return previewOf(["s3"]);
    }).answer("batch:run", { jobId: "j4" });
    fireEvent.click(runButton());
    await act(() => settle());
    off();
    expect([unlocks, previews, h.backend.callsOf("batch:run").length]).toEqual([1, 2, 1]);
  });

  it("keeps concurrency within the policy's maximum and sends 1 for a cleared field", async () => {
    await view({ serverIds: ["s3"], command: "uptime" }, { active: true, locked: [], batch: { maxConcurrency: 8 } });
    const field = screen.getByRole("spinbutton", { name: "Concurrency" }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "20" } });
    expect(field.value).toBe("8");
    fireEvent.change(field, { target: { value: "" } });
    expect(field.value).toBe("");
    h.backend.answer("batch:preview", previewOf(["s3"]));
    fireEvent.click(screen.getByRole("button", { name: "Preview" }));
    await act(() => settle());
    const [[request]] = h.backend.callsOf("batch:preview") as [[Record<string, unknown>]];
    expect(request.concurrency).toBe(1);
  });

  it("drops a preview with missing variables when the variables change and previews again before running", async () => {
    await view({ serverIds: ["s3"], command: "echo {{x}}", vars: [{ name: "x", value: "" }] });
    h.backend.answer("batch:preview", previewOf(["s3"], { missingVars: ["x"] }));
    fireEvent.click(screen.getByRole("button", { name: "Preview" }));
    await act(() => settle());
    expect(screen.getByText("Some variables have no value, so the run is blocked")).toBeTruthy();
    expect((runButton() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByRole("textbox", { name: "Variable 1 value" }), { target: { value: "1" } });
    expect(screen.queryByText("Some variables have no value, so the run is blocked")).toBeNull();
    h.backend.answer("batch:preview", previewOf(["s3"])).answer("batch:run", { jobId: "j5" });
    fireEvent.click(runButton());
    await act(() => settle());
    expect(h.backend.callsOf("batch:preview").length).toBe(2);
    expect(h.backend.callsOf("batch:run").length).toBe(1);
  });

  it("asks before closing a tab whose run is in progress, then cancels the job and closes", async () => {
    const row = { serverId: "s3", name: "srv3", host: "h", status: "running" };
    await view({ serverIds: ["s3"], command: "sleep 9" }, undefined, "j6",
      { jobId: "j6", startedAt: "2026-01-01T00:00:00.000Z", request: { serverIds: ["s3"] }, results: [row], done: false });
    expect(hooksOf("b1")?.runningJob?.()).toBe(true);
    act(() => hooksOf("b1")?.askStop?.());
    const modal = h.store.getState().modal as { title: string; resolve(id: string | null): void };
    expect(modal.title).toBe("Close batch run tab");
    await act(async () => modal.resolve("close"));
    await act(() => settle());
    expect(h.backend.callsOf("batch:cancel")).toEqual([["j6", null]]);
  });
});

describe("target picker", () => {
  const GROUPED = [
    { id: "g1", name: "Web", parentId: null },
  ];
  const web = (id: string, extra: Record<string, unknown> = {}) => ({ id, name: id, host: `${id}.example`, port: 22, groupId: "g1", ...extra });

  async function picker(draft: unknown, sets: unknown[] = []) {
    h = await startedStore({
      "servers:load": { groups: GROUPED, servers: [web("w1", { tags: ["role=web"] }), web("w2", { tags: ["role=web"] }), web("w3")] },
    });
    h.backend.answer("batch:sets", sets).answer("batch:get", null);
    render(<FrameProvider value={h.store}><BatchView tab={tab(draft)} active /></FrameProvider>);
    await act(() => settle(40));
  }
  const ticked = () => ["w1", "w2", "w3"].filter((id) => (screen.queryByRole("checkbox", { name: `Select ${id}` }) as HTMLInputElement | null)?.checked);

  it("shows the host, with the port for a server not on 22", async () => {
    h = await startedStore({
      "servers:load": { groups: GROUPED, servers: [web("w1"), web("w2", { port: 2222 }), web("w3", { host: "fd00::3", port: 2200 })] },
    });
    h.backend.answer("batch:sets", []).answer("batch:get", null);
    render(<FrameProvider value={h.store}><BatchView tab={tab({})} active /></FrameProvider>);
    await act(() => settle(40));
    expect([...document.querySelectorAll(".bt-host")].map((e) => e.textContent)).toEqual(["w1.example", "w2.example:2222", "[fd00::3]:2200"]);
  });

  it("ticks a half-ticked group's shown servers and clears them again, leaving hidden ones alone", async () => {
    await picker({ serverIds: ["w1", "w3"], filter: "role=web" });
    const group = screen.getByRole("checkbox", { name: "Select all in group Web" }) as HTMLInputElement;
    expect(group.indeterminate).toBe(true);
    fireEvent.click(group);
    fireEvent.change(screen.getByRole("searchbox", { name: "Tag filter" }), { target: { value: "" } });
    expect(ticked()).toEqual(["w1", "w2", "w3"]);
    fireEvent.change(screen.getByRole("searchbox", { name: "Tag filter" }), { target: { value: "role=web" } });
    fireEvent.click(screen.getByRole("checkbox", { name: "Select all in group Web" }));
    fireEvent.change(screen.getByRole("searchbox", { name: "Tag filter" }), { target: { value: "" } });
    expect(ticked()).toEqual(["w3"]);
  });

  it("takes a chosen set's servers and filter, and saves under an existing name with that set's id", async () => {
    await picker({ serverIds: ["w3"] }, [{ id: "set-1", name: "web tier", serverIds: ["w1", "w2", "w1"], filter: "role=web" }]);
    choose(screen.getByRole("combobox", { name: "Saved target sets" }), "set-1");
    expect((screen.getByRole("searchbox", { name: "Tag filter" }) as HTMLInputElement).value).toBe("role=web");
    expect(screen.getByText("2 selected")).toBeTruthy();
    expect(ticked()).toEqual(["w1", "w2"]);
    h.backend.answer("batch:saveSet", []);
    fireEvent.click(screen.getByRole("button", { name: "Save current selection as a set" }));
    const dialog = screen.getByRole("dialog", { name: "Save target set" });
    expect((within(dialog).getByRole("textbox", { name: "Set name" }) as HTMLInputElement).value).toBe("web tier");
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await act(() => settle());
    expect(h.backend.callsOf("batch:saveSet")).toEqual([[{ id: "set-1", name: "web tier", serverIds: ["w1", "w2"], filter: "role=web" }]]);
    expect(screen.queryByRole("dialog", { name: "Save target set" })).toBeNull();
  });
});
