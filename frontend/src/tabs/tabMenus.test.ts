import { setLanguage } from "../i18n";
import { startedStore } from "../test/frameHarness";
import { readShells, stripMenuEntries } from "./tabMenus";

const answer = (shells: { id: string; label: string }[], enabled = true) => ({ ok: true, enabled, shells, defaultId: shells[0]?.id ?? "" });

describe("strip menu local shells", () => {
  beforeEach(() => setLanguage("en"));

  it("reads the shell list answer, and none at all when local shells are switched off", () => {
    expect(readShells({ ...answer([{ id: "path:/bin/bash", label: "bash" }]), shells: [{ id: "path:/bin/bash", label: "bash" }, { label: "no id" }] }))
      .toEqual([{ id: "path:/bin/bash", name: "bash" }]);
    expect(readShells(answer([], false))).toBeNull();
    expect(readShells(null)).toEqual([]);
  });

  it("lists one entry per shell only when there are several, and none when the service or the policy switches them off", async () => {
    const h = await startedStore({});
    const labels = (value: unknown) => stripMenuEntries(h.store, readShells(value)).map((e) => e.label).filter((l) => l.includes("local shell") || l.startsWith("Local shell"));
    expect(labels(answer([{ id: "a", label: "bash" }]))).toEqual(["New tab: local shell"]);
    expect(labels(answer([{ id: "a", label: "bash" }, { id: "b", label: "zsh" }]))).toEqual(["New tab: local shell", "Local shell: bash", "Local shell: zsh"]);
    expect(labels(answer([], false))).toEqual([]);
  });
});
