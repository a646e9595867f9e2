import { act, fireEvent, render, screen } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { startedStore } from "../test/frameHarness";
import { DamagedFilesBanner } from "./DamagedFilesBanner";
import { FrameProvider } from "./FrameContext";
import { readDamaged } from "./damagedFiles";

const damaged = (over: Record<string, unknown>) => ({
  file: "/data/servers.json", keptAs: "/data/servers.damaged-20270102-052633.json", reason: "/data/servers.json: invalid JSON: unexpected end of input at line 1 column 80",
  kept: 3, lost: 0, cut: true, replaced: false, ...over,
});

describe("damaged data files notice", () => {
  it("says per file what was kept, what was lost and where the damaged copy is, until dismissed", async () => {
    applyLanguage("en");
    const { backend, store } = await startedStore();
    backend.answer("data:damaged", [
      damaged({}),
      damaged({ file: "/data/settings.json", keptAs: null, copyError: "No space left on device", kept: 0, lost: 2, cut: false, replaced: true }),
      { file: 5 },
    ]);
    const view = render(<FrameProvider value={store}><DamagedFilesBanner /></FrameProvider>);
    await act(async () => undefined);
    const notices = () => [...document.querySelectorAll(".damaged-file-body")].map((n) => [...n.children].map((c) => c.textContent));
    expect(notices()).toEqual([
      [
        "servers.json could not be read whole",
        "3 entries that could be read were loaded.",
        "The rest of the file could not be read.",
        "A copy of the damaged file is kept at /data/servers.damaged-20270102-052633.json. The file itself is left as it is until the next change is saved.",
        "/data/servers.json: invalid JSON: unexpected end of input at line 1 column 80",
      ],
      [
        "settings.json could not be read whole",
        "Nothing in it could be loaded.",
        "2 entries could not be read.",
        "Characters that were not valid were replaced.",
        "The damaged file could not be copied (No space left on device), so it is left as it is and changes to it are not saved.",
        "/data/servers.json: invalid JSON: unexpected end of input at line 1 column 80",
      ],
    ]);
    fireEvent.click(screen.getAllByRole("button", { name: "Close" })[0]!);
    expect(notices().map((n) => n[0])).toEqual(["settings.json could not be read whole"]);
    view.unmount();
  });

  it("shows nothing for a clean start or an answer of another shape", () => {
    expect(readDamaged([])).toEqual([]);
    expect(readDamaged({ file: "x" })).toEqual([]);
    expect(readDamaged([{ file: "/d/a.json", kept: -1, lost: "2" }])).toEqual([
      { file: "/d/a.json", keptAs: null, copyError: "", reason: "", kept: 0, lost: 0, cut: false, replaced: false },
    ]);
  });
});
