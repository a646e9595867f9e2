import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { openSettingsPage, settingRow, type SettingsPageHarness } from "../test/settingsHarness";
import { settle } from "../test/frameHarness";
import "./registerSettings";

beforeEach(() => applyLanguage("en"));
afterEach(cleanup);

const SNAPSHOTS = [
  { name: "pre-import-20260103-000000", createdAt: "not a time", source: "undo", mode: null },
  { name: "pre-import-20260102-000000", createdAt: "2026-01-02T10:00:00.000Z", source: "putty", mode: "replace" },
];

const click = async (root: HTMLElement, name: string | RegExp) => {
  await act(async () => {
    fireEvent.click(within(root).getByRole("button", { name }));
    await settle();
  });
};

async function answerModal(page: SettingsPageHarness, id: string | null) {
  await act(async () => {
    const modal = page.store.getState().modal;
    if (modal?.type !== "confirm") throw new Error("no confirmation");
    modal.resolve(id);
    await settle();
  });
}

describe("backup page", () => {
  it("undoes the last import after asking, tells a locked vault and reloads the list", async () => {
    let list: unknown[] = SNAPSHOTS;
    const page = await openSettingsPage("backup", {
      "backup:list": () => list,
      "backup:undoLast": () => {
        list = [SNAPSHOTS[0]];
        return { restored: SNAPSHOTS[1]!.name, vaultLocked: true };
      },
    });
    const undo = settingRow("backup.undo");
    expect(undo.textContent).toContain("Returns to the state from before the import on");
    const recent = settingRow("backup.recent");
    expect(within(recent).getByText("Before undo")).toBeTruthy();
    expect(within(recent).getByText("not a time")).toBeTruthy();
    expect(within(recent).getByText("PuTTY / KiTTY")).toBeTruthy();
    expect(within(recent).getByText("Replace all")).toBeTruthy();

    await click(undo, "Undo");
    expect(page.store.getState().modal).toMatchObject({ title: "Undo the last import?" });
    await answerModal(page, "undo");
    expect(page.backend.callsOf("backup:undoLast")).toHaveLength(1);
    expect(screen.getByText("Undid the last import. Unlock the vault again.")).toBeTruthy();
    expect(within(recent).queryByText("pre-import-20260102-000000")).toBeNull();
    expect(undo.textContent).toContain("There is no import to undo.");
    expect((within(undo).getByRole("button", { name: "Undo" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("counts a failed list as empty and reloads when an import is applied", async () => {
    let fail = true;
    const page = await openSettingsPage("backup", {
      "backup:list": () => {
        if (fail) throw { code: "failed", message: "Permission denied" };
        return SNAPSHOTS;
      },
    });
    expect(within(settingRow("backup.recent")).getByText("No backups yet.")).toBeTruthy();
    fail = false;
    await act(async () => {
      page.backend.emit("backup:applied", [["servers"]]);
      await settle();
    });
    expect(within(settingRow("backup.recent")).getByText("pre-import-20260102-000000")).toBeTruthy();
  });

  it("makes the scan and the tools inert under the policy, leaving the backup file usable", async () => {
    await openSettingsPage("backup", {
      "backup:list": [],
      "policy:get": { active: true, locked: [], message: "Imports are off.", portability: { importFromOtherTools: false, settingsImport: false } },
    });
    for (const id of ["backup.findHere", "backup.importTools"]) {
      expect(settingRow(id).querySelector("fieldset")!.disabled).toBe(true);
      expect(settingRow(id).querySelector("[data-tip=\"Imports are off.\"]")).not.toBeNull();
    }
    expect(settingRow("backup.import").querySelector("fieldset")!.disabled).toBe(false);
  });

  it("lists found sources with short paths, a registry source without a tooltip, and opens one in the import tab", async () => {
    const page = await openSettingsPage("backup", {
      "backup:list": [],
      "backup:scan": [
        { kind: "putty", path: "registry:HKCU\\Software\\SimonTatham\\PuTTY\\Sessions", count: 3, label: "" },
        { kind: "filezilla", path: "/home/u/.config/filezilla/sitemanager.xml", count: 1, label: "FileZilla sites" },
      ],
    });
    const row = settingRow("backup.findHere");
    await click(row, "Find on this PC");
    const registry = within(row).getByText("Registry");
    expect(registry.getAttribute("data-tip")).toBeNull();
    const file = within(row).getByText("…/filezilla/sitemanager.xml");
    expect(file.getAttribute("data-tip")).toBe("/home/u/.config/filezilla/sitemanager.xml");
    expect(within(row).getByText("1 item")).toBeTruthy();
    expect(within(row).getByText("Read only. The files found are not changed or run.")).toBeTruthy();
    fireEvent.click(within(settingRow("backup.importTools")).getByRole("switch"));
    await click(row.querySelectorAll("li")[1] as HTMLElement, "Preview");
    const tab = page.store.getState().layout.tabs.find((t) => t.kind === "import");
    expect(tab?.importReq).toMatchObject({ source: { kind: "filezilla", path: "/home/u/.config/filezilla/sitemanager.xml", includePasswords: true } });
    expect(tab?.title).toBe("Import: FileZilla");
  });

  it("starts an import from a tool's chooser and shows a CSV export's notice, in Korean", async () => {
    const page = await openSettingsPage("backup", {
      "backup:list": [],
      "backup:chooseSource": "/home/u/Sessions",
      "backup:exportCsv": "/home/u/Documents/varnhelm-servers.csv",
    });
    await act(async () => {
      applyLanguage("ko");
      await settle();
    });
    const tools = settingRow("backup.importTools");
    const securecrt = tools.querySelector<HTMLElement>('[data-tool="securecrt"]')!;
    expect(within(securecrt).getByText("받는 형식: 폴더 · zip · 파일")).toBeTruthy();
    await click(securecrt, "폴더 선택");
    expect(page.backend.callsOf("backup:chooseSource")).toEqual([["securecrt", "folder"]]);
    expect(page.store.getState().layout.tabs.find((t) => t.kind === "import")?.importReq).toMatchObject({ source: { kind: "securecrt", path: "/home/u/Sessions" } });
    await click(settingRow("backup.exportCsv"), "CSV로 내보내기");
    expect(page.backend.callsOf("backup:exportCsv")).toEqual([[null]]);
    expect(screen.getByText("서버 목록을 CSV로 내보냈습니다.")).toBeTruthy();
  });
});
