import { fireEvent, render, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { SyncLink } from "./CompareControls";
import type { BrowseSync } from "./useBrowseSync";

beforeEach(() => applyLanguage("en"));

const syncOf = (base: BrowseSync["base"], outside = false) => ({
  base, outside, setOn: vi.fn(), arrived: vi.fn(), guard: vi.fn(),
}) satisfies BrowseSync;

describe("browse-sync link", () => {
  it("shows nothing while sync is off", () => {
    const { container } = render(<SyncLink sync={syncOf(null)} />);
    expect(container.textContent).toBe("");
  });

  it.each([
    [false, "Base: C:\\data - /srv/data"],
    [true, "Outside the base folders, so it does not follow."],
  ])("outside %s: tells %s and offers a new base or sync off", (outside, state) => {
    const sync = syncOf({ local: "C:\\data", remote: "/srv/data" }, outside);
    const { container } = render(<SyncLink sync={sync} />);
    const link = within(container).getByRole("button", { name: "Sync browsing" });
    expect(link.dataset.tip).toBe(state);
    fireEvent.click(link);
    const items = within(document.body).getAllByRole("menuitem");
    expect(items.map((i) => [i.textContent, (i as HTMLButtonElement).disabled])).toEqual([
      [state, true], ["Use current location as the new base", false], ["Turn off sync browsing", false],
    ]);
    fireEvent.click(items[1]!);
    expect(sync.setOn).toHaveBeenLastCalledWith(true);
    fireEvent.click(link);
    fireEvent.click(within(document.body).getByRole("menuitem", { name: "Turn off sync browsing" }));
    expect(sync.setOn).toHaveBeenLastCalledWith(false);
  });
});
