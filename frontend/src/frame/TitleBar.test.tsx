import { act, fireEvent, render, screen } from "@testing-library/react";
import { App } from "../App";
import { registerCommand, runCommand } from "../commands/registry";
import { applyLanguage } from "../i18n";
import { installFacade } from "../ipc/install";
import { installFakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});

describe("title bar menus", () => {
  it("resolve their commands only while a menu is open, and then follow the frame", async () => {
    const backend = installFakeBackend();
    answerStart(backend);
    delete window.varnhelm;
    installFacade();
    let titles = 0;
    let enabled = true;
    const off = registerCommand({
      id: "bookmark.open:probe",
      group: "bookmark",
      title: () => {
        titles++;
        return "Probe bookmark";
      },
      enabled: () => enabled,
      disabledReason: () => "Probe is off",
      run: () => {},
    });
    const view = render(<App />);
    await act(() => settle());
    // A tab, so that no welcome page (which lists the commands) is shown.
    await act(async () => {
      await runCommand("help.guide");
      await settle();
    });

    // Changes of the frame render the bar again; closed menus read no command.
    titles = 0;
    act(() => backend.emit("window:maximized", [true], "main"));
    act(() => backend.emit("window:maximized", [false], "main"));
    expect(titles).toBe(0);

    fireEvent.click(screen.getByRole("button", { name: "Path favorites" }));
    const item = () => screen.getByRole("menuitem", { name: "Probe bookmark" }) as HTMLButtonElement;
    expect(item().disabled).toBe(false);
    expect(item().closest("li")!.hasAttribute("data-tip")).toBe(false);
    enabled = false;
    act(() => backend.emit("window:maximized", [true], "main"));
    expect(item().disabled).toBe(true);
    // A disabled item says why, as its tool tip.
    expect(item().closest("li")!.getAttribute("data-tip")).toBe("Probe is off");

    view.unmount();
    off();
  });
});
