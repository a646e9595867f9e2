import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { settle } from "../test/frameHarness";
import { newServerDraft } from "./draft";
import { choose, clickAndSettle, setup, typePassword } from "./editorHarness";

beforeEach(() => applyLanguage("en"));
afterEach(cleanup);

const PROFILES = { profiles: [{ id: "p1", provider: "bitwarden", name: "Work", status: { profileId: "p1", state: { state: "unlocked" } } }] };
const ITEMS = [{ id: "item-9", name: "prod-db", username: "ops", vaultId: null, vaultName: "Infra" }];

describe("server editor: a password kept in an external password manager", () => {
  it("links the item picked from a profile to the new server's user and saves no password", async () => {
    const s = setup({ ...newServerDraft(), host: "db", username: "ops" }, { answers: { "extpm:list": PROFILES, "extpm:search": ITEMS, "vault:linkExternal": {} } });
    typePassword("typed");
    choose("Where the password is kept", "external");
    expect(screen.queryByLabelText("Password", { selector: "input[type=password]" })).toBeNull();
    expect(screen.getByText("No item linked yet. Choose an item of a password manager profile.")).toBeTruthy();
    await clickAndSettle("Choose item…");
    const picker = screen.getByRole("dialog", { name: "Link to a password manager item" });
    const item = await within(picker).findByRole("option", { name: /prod-db/ });
    fireEvent.click(item);
    fireEvent.click(within(picker).getByRole("button", { name: "Link" }));
    await act(() => settle());
    expect(screen.getByText("Linked item: prod-db")).toBeTruthy();
    await clickAndSettle("Save");
    expect(s.backend.callsOf("vault:save")).toEqual([]);
    expect(s.backend.callsOf("vault:linkExternal")).toEqual([[{
      ref: { profileId: "p1", itemId: "item-9", display: { itemName: "prod-db", vaultName: "Infra", username: "ops" } },
      serverId: "new-1", username: "ops", clearLocal: true,
    }]]);
    expect(s.closed()).toBe(1);
  });

  it("shows the stored link as chosen, and unlinks it when the user keeps the password in the vault instead", async () => {
    const stored = { id: "s1", name: "db", host: "db", port: 22, groupId: null, order: 0, username: "ops", authMethod: "password" };
    const account = { id: "acc1", serverId: "s1", username: "ops", kind: "password", external: { profileId: "p1", itemName: "prod-db" }, hasSecret: false };
    const s = setup(stored, { tree: { groups: [], servers: [stored] }, answers: { "vault:forServer": [account], "vault:unlinkExternal": account } });
    await waitFor(() => expect(screen.getByText("Linked item: prod-db")).toBeTruthy());
    expect((screen.getByLabelText("Where the password is kept") as HTMLSelectElement).value).toBe("external");
    choose("Where the password is kept", "vault");
    await clickAndSettle("Save");
    expect(s.backend.callsOf("vault:unlinkExternal")).toEqual([["acc1"]]);
  });
});
