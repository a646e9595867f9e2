import { applyLanguage } from "../i18n";
import { settle, startedStore } from "../test/frameHarness";
import { importFromKind } from "./start";

beforeEach(() => applyLanguage("en"));

const importTabs = (h: Awaited<ReturnType<typeof startedStore>>) => h.store.getState().layout.tabs.filter((t) => t.kind === "import");

describe("starting an import", () => {
  it("refuses a kind the policy forbids with the policy's text, before any chooser", async () => {
    const h = await startedStore({
      "policy:get": { active: true, locked: [], message: "Ask IT first.", portability: { importFromOtherTools: false, vaultImport: false } },
      "backup:chooseSource": "/x",
    });
    await importFromKind(h.store, "putty", "file");
    expect(h.toasts).toEqual([{ tone: "error", text: "Ask IT first." }]);
    expect(h.backend.callsOf("backup:chooseSource")).toEqual([]);
    // A backup file needs only one of the two import flags.
    await importFromKind(h.store, "orbackup");
    await settle();
    expect(h.backend.callsOf("backup:chooseSource")).toEqual([["orbackup", "file"]]);
  });

  it("ends quietly on a cancelled chooser and keeps one import tab for every new source", async () => {
    let answer: string | null = null;
    const h = await startedStore({ "backup:chooseSource": () => answer });
    await importFromKind(h.store, "filezilla", "file", true);
    expect(importTabs(h)).toEqual([]);
    expect(h.toasts).toEqual([]);
    answer = "/home/u/sitemanager.xml";
    await importFromKind(h.store, "filezilla", "file", true);
    answer = "/home/u/.ssh/config";
    await importFromKind(h.store, "ssh-config", "file", true);
    const tabs = importTabs(h);
    expect(tabs).toHaveLength(1);
    expect(tabs[0]!.importReq).toMatchObject({ source: { kind: "ssh-config", path: "/home/u/.ssh/config" } });
    expect((tabs[0]!.importReq as { source: object }).source).not.toHaveProperty("includePasswords");
    expect(tabs[0]!.title).toBe("Import: OpenSSH config");
  });

  it("shows a chooser failure as an error notice", async () => {
    const h = await startedStore();
    h.backend.on("backup:chooseSource", () => {
      throw { code: "failed", message: "The app is not ready yet. Try again in a moment." };
    });
    await importFromKind(h.store, "csv");
    expect(h.toasts).toEqual([{ tone: "error", text: "The app is not ready yet. Try again in a moment." }]);
  });
});
