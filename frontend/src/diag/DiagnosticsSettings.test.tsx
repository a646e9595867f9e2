import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { registerSettingsSection } from "../settings/SettingsContext";
import type { FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import { openSettingsPage, settingRow } from "../test/settingsHarness";
import { DiagnosticsSection } from "./DiagnosticsSettings";
import { choose, optionsOf } from "../test/choose";

let backend: FakeBackend;
let remove: () => void;

const STATUS = { dir: "/data/diag", level: "info", traceUntil: null, envOverride: false, dropped: 0, policyLocked: false, previousCrash: false };

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
  remove = registerSettingsSection({ category: "general", groupKey: "diag.settings.group", Component: DiagnosticsSection });
});

afterEach(() => {
  remove();
  vi.useRealTimers();
});

async function openGeneral(answers: Record<string, unknown>) {
  ({ backend } = await openSettingsPage("general", answers));
}

const row = settingRow;
const levelSelect = () => within(row("general.diag")).getByRole("combobox", { name: "Diagnostic log level" }) as HTMLSelectElement;
const button = (id: string, name: string) => within(row(id)).getByRole("button", { name }) as HTMLButtonElement;

describe("diagnostics settings", () => {
  it("shows the level and changes it through the back end", async () => {
    await openGeneral({
      "diag:status": STATUS,
      "diag:setLevel": (level: unknown) => ({ ...STATUS, level }),
    });
    expect(screen.getByRole("heading", { name: "Diagnostic log" })).toBeTruthy();
    expect(levelSelect().value).toBe("info");
    expect(levelSelect().disabled).toBe(false);
    expect(optionsOf(levelSelect()).map((o) => o.textContent)).toEqual(["Default", "Detailed", "Very detailed"]);
    expect(row("general.diag").textContent).not.toContain("VARNHELM_LOG");
    choose(levelSelect(), "debug");
    await act(() => settle());
    expect(backend.callsOf("diag:setLevel")).toEqual([["debug"]]);
    expect(levelSelect().value).toBe("debug");
  });

  it("marks a level fixed by policy, and re-reads the status when a change is refused", async () => {
    let status = { ...STATUS, level: "debug", policyLocked: false, envOverride: true };
    await openGeneral({
      "diag:status": () => status,
      "diag:setLevel": () => {
        throw { code: "failed", message: "관리자 정책이 진단 로그 수준을 정했습니다.", detail: "policy_locked" };
      },
    });
    expect(row("general.diag").textContent).toContain("The VARNHELM_LOG environment variable takes priority.");
    // The policy came into force after the page read the status.
    status = { ...status, level: "info", policyLocked: true };
    choose(levelSelect(), "trace");
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("관리자 정책이 진단 로그 수준을 정했습니다.");
    expect(backend.callsOf("diag:status")).toHaveLength(2);
    expect(levelSelect().value).toBe("info");
    expect(levelSelect().disabled).toBe(true);
    expect(within(row("general.diag")).getByText("Admin policy")).toBeTruthy();
  });

  it("tells the trace minutes left and asks again every 30 seconds while tracing", async () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    let calls = 0;
    await openGeneral({
      "diag:status": () => {
        calls++;
        return calls < 3 ? { ...STATUS, level: "trace", traceUntil: 1_700_000_090_000 } : STATUS;
      },
    });
    expect(levelSelect().value).toBe("trace");
    expect(within(row("general.diag")).getByText("Returns to Default in 2 min")).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(30_000);
      await settle();
    });
    expect(calls).toBe(2);
    expect(within(row("general.diag")).getByText("Returns to Default in 1 min")).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(30_000);
      await settle();
    });
    expect(calls).toBe(3);
    expect(within(row("general.diag")).queryByText(/Returns to Default/)).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(120_000);
      await settle();
    });
    expect(calls).toBe(3);
  });

  it("opens the folder, and disables it without a folder while export stays available", async () => {
    await openGeneral({ "diag:status": STATUS, "diag:openFolder": null });
    fireEvent.click(button("general.diagExport", "Open folder"));
    await act(() => settle());
    expect(backend.callsOf("diag:openFolder")).toEqual([[]]);

    cleanup();
    await openGeneral({ "diag:status": { ...STATUS, dir: null } });
    expect(button("general.diagExport", "Open folder").disabled).toBe(true);
    expect(button("general.diagExport", "Export diagnostic info…").disabled).toBe(false);
  });

  it("shows a failed status and keeps the select disabled", async () => {
    await openGeneral({
      "diag:status": () => {
        throw { code: "failed", message: "진단 상태를 읽지 못했습니다" };
      },
    });
    expect(screen.getByRole("alert").textContent).toBe("진단 상태를 읽지 못했습니다");
    expect(levelSelect().disabled).toBe(true);
    expect(button("general.diagExport", "Open folder").disabled).toBe(true);
  });

  it("opens the export dialog and returns to the pane when it closes", async () => {
    await openGeneral({ "diag:status": STATUS, "diag:preview": { entries: [], total: 0 } });
    fireEvent.click(button("general.diagExport", "Export diagnostic info…"));
    await act(() => settle());
    const dialog = screen.getByRole("dialog", { name: "Export diagnostic info" });
    expect(backend.callsOf("diag:preview")).toHaveLength(1);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await act(() => settle());
    expect(screen.queryByRole("dialog", { name: "Export diagnostic info" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
  });
});
