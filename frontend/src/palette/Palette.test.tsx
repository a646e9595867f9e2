import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { App } from "../App";
import { registerCommand } from "../commands/registry";
import { applyLanguage } from "../i18n";
import { installFacade } from "../ipc/install";
import { installFakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});

async function openPalette(query: string, language = "en") {
  answerStart(installFakeBackend(), { "settings:load": { ui: { language }, terminal: {} } });
  delete window.varnhelm;
  installFacade();
  render(<App />);
  await act(() => settle());
  act(() => {
    fireEvent.keyDown(document.body, { key: "k", ctrlKey: true });
  });
  const input = await vi.waitFor(() => {
    const box = document.querySelector<HTMLInputElement>(".palette-input");
    if (!box) throw new Error("no palette");
    return box;
  });
  fireEvent.change(input, { target: { value: query } });
  return input;
}

const options = () => within(screen.getByRole("listbox")).queryAllByRole("option");
const selected = () => options().filter((o) => o.getAttribute("aria-selected") === "true").map((o) => o.textContent);

describe("command palette", () => {
  it("skips disabled entries, which say why, and runs only enabled ones", async () => {
    const ran: string[] = [];
    const offs = [
      registerCommand({ id: "t.one", title: "Qwzx one", group: "tools", enabled: () => false, disabledReason: () => "Needs a thing.", run: () => ran.push("one") }),
      registerCommand({ id: "t.two", title: "Qwzx two", group: "tools", run: () => ran.push("two") }),
      registerCommand({ id: "t.three", title: "Qwzx three", group: "tools", enabled: () => false, run: () => ran.push("three") }),
      registerCommand({ id: "t.four", title: "Qwzx four", group: "tools", run: () => ran.push("four") }),
    ];
    try {
      const input = await openPalette("qwzx");
      const one = screen.getByRole("option", { name: /Qwzx one/ });
      expect(one.getAttribute("aria-disabled")).toBe("true");
      expect(one.textContent).toContain("Needs a thing.");
      expect(screen.getByRole("option", { name: /Qwzx three/ }).textContent).toContain("Not available right now.");
      // The selection starts on the first entry that can run, and the keys pass over the others.
      expect(selected()).toEqual([expect.stringContaining("Qwzx two")]);
      fireEvent.keyDown(input, { key: "ArrowDown" });
      expect(selected()).toEqual([expect.stringContaining("Qwzx four")]);
      fireEvent.keyDown(input, { key: "ArrowDown" });
      expect(selected()).toEqual([expect.stringContaining("Qwzx two")]);
      fireEvent.keyDown(input, { key: "ArrowUp" });
      expect(selected()).toEqual([expect.stringContaining("Qwzx four")]);
      fireEvent.mouseMove(one);
      expect(selected()).toEqual([expect.stringContaining("Qwzx four")]);
      fireEvent.keyDown(input, { key: "Enter" });
      await act(() => settle());
      expect(ran).toEqual(["four"]);
    } finally {
      offs.forEach((off) => off());
    }
  });

  it("selects nothing and runs nothing when every entry is disabled", async () => {
    const ran: string[] = [];
    const off = registerCommand({ id: "t.only", title: "Vqjxzkvqjxzk only", group: "tools", enabled: () => false, run: () => ran.push("only") });
    try {
      const input = await openPalette("vqjxzkvqjxzk");
      expect(options()).toHaveLength(1);
      expect(selected()).toEqual([]);
      fireEvent.keyDown(input, { key: "ArrowDown" });
      fireEvent.keyDown(input, { key: "Enter" });
      await act(() => settle());
      expect(ran).toEqual([]);
      expect(screen.getByPlaceholderText("Search commands, servers, settings")).toBeTruthy();
    } finally {
      off();
    }
  });

  it.each([
    ["serial", /시리얼/],
    ["known host", /도구: 알려진 호스트 키/],
    ["resource", /보기: 서버 자원/],
  ])("finds %j by its English name while the window is in Korean", async (query, title) => {
    await openPalette(query, "ko");
    await act(() => settle());
    expect(options().map((o) => o.textContent).some((text) => title.test(text ?? ""))).toBe(true);
  });

  it("lists the server resources command, saying why it cannot open without a connection", async () => {
    await openPalette("server resources");
    const item = await screen.findByRole("option", { name: /View: server resources/ });
    expect(item.getAttribute("aria-disabled")).toBe("true");
    expect(item.textContent).toContain("The active tab must be an SSH connection that shows its server resources.");
  });
});
