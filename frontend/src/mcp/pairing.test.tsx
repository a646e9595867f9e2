import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { settle } from "../test/frameHarness";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import type { Obj } from "./model";
import { PairingCard } from "./PairingCard";
import { McpStore, type McpChannels } from "./store";

let backend: FakeBackend;

beforeEach(() => applyLanguage("en"));

const request = (patch: Obj = {}): Obj => ({
  pairId: "p-abc", claimedKind: "claude-code", claimedName: "claude\u200b", claimedVersion: "2.1", bridgeVersion: "0.1",
  os: { pid: 4242, exe: "/home/u/.local/share/Varnhelm/bin/varnhelm-mcp", parentExe: "/usr/bin/node" },
  label: "claude-code", replacesExisting: false, expiresAt: Date.now() + 100_000, wrongCount: 0, codeAccepted: false, ...patch,
});

function card(doc: Obj, replies: ((...args: unknown[]) => unknown)[] = [], allow: unknown = { ok: true, client: {} }) {
  backend = installFakeBackend();
  let n = 0;
  backend.on("mcp:pairSubmitCode", () => replies[n++]?.());
  backend.answer("mcp:pairAllow", allow);
  backend.answer("mcp:pairDeny", null);
  backend.answer("mcp:clients", []);
  const store = new McpStore(createFacade().mcp as unknown as McpChannels);
  const view = render(<PairingCard store={store} request={doc} note={null} rows={[]} policy={null} />);
  const region = screen.getByRole("region");
  const field = within(region).getByRole("textbox") as HTMLInputElement;
  const verify = async (typed: string) => {
    fireEvent.change(field, { target: { value: typed } });
    await act(async () => {
      fireEvent.keyDown(field, { key: "Enter" });
      await settle();
    });
  };
  return { region, field, verify, view, store };
}

const scopeButton = (region: HTMLElement) => within(region).getByRole("button", { name: "Choose allowed scope…" }) as HTMLButtonElement;

describe("the pairing card", () => {
  it("never shows the code, keeps the six digits of a pasted code and unlocks the scope once it matches", async () => {
    const { region, field, verify } = card(request(), [() => ({ ok: true })]);
    expect(document.activeElement).toBe(field);
    expect(region.textContent).toContain("claude<U+200B> (2.1)");
    expect(region.textContent).toContain("Bridge /home/u/.local/share/Varnhelm/bin/varnhelm-mcp (PID 4242), started by /usr/bin/node.");
    expect(within(region).queryByText("Label")).toBeNull();
    expect(scopeButton(region).disabled).toBe(true);
    fireEvent.change(field, { target: { value: " 12 3-45x6789" } });
    expect(field.value).toBe("123-456");
    await verify("123 456");
    expect(backend.callsOf("mcp:pairSubmitCode")).toEqual([["p-abc", "123456"]]);
    expect(region.textContent).toContain("Code matches");
    expect(field.disabled).toBe(true);
    expect(within(region).queryByRole("button", { name: "Verify code" })).toBeNull();
    expect(scopeButton(region).disabled).toBe(false);
  });

  it.each([
    ["en", "The code is checked as soon as all six digits are typed; once it matches, you can choose the allowed scope.", "Choose allowed scope…"],
    ["ko", "6자리 코드를 모두 입력하면 바로 확인합니다. 코드가 맞으면 허용 범위를 고를 수 있습니다.", "허용 범위 고르기…"],
  ] as const)("checks a complete code without Enter and says so while the scope waits (%s)", async (lang, note, scope) => {
    applyLanguage(lang);
    const { region, field } = card(request(), [() => ({ ok: true })]);
    expect(within(region).getByText(note)).toBeTruthy();
    const scopeOf = () => within(region).getByRole("button", { name: scope }) as HTMLButtonElement;
    expect(scopeOf().disabled).toBe(true);
    fireEvent.change(field, { target: { value: "12345" } });
    expect(backend.callsOf("mcp:pairSubmitCode")).toHaveLength(0);
    await act(async () => {
      fireEvent.change(field, { target: { value: "123456" } });
      // Enter right after the sixth digit sends nothing more.
      fireEvent.keyDown(field, { key: "Enter" });
      await settle();
    });
    expect(backend.callsOf("mcp:pairSubmitCode")).toEqual([["p-abc", "123456"]]);
    expect(scopeOf().disabled).toBe(false);
    expect(within(region).queryByText(note)).toBeNull();
  });

  it("clears a wrong code with the tries left and closes its entry at the third", async () => {
    const { region, field, verify } = card(request(), [
      () => ({ ok: false, error: { code: "wrongCode", message: "The code does not match.", wrongCount: 1 } }),
      () => ({ ok: false, error: { code: "wrongCode", message: "The code does not match.", wrongCount: 2 } }),
      () => ({ ok: false, error: { code: "tooManyWrong", message: "The pairing request was closed after three wrong codes.", wrongCount: 3, closed: true } }),
    ]);
    await verify("111111");
    expect(field.value).toBe("");
    expect(within(region).getByRole("alert").textContent).toBe("The code is wrong (2 tries left)");
    await verify("222222");
    expect(within(region).getByRole("alert").textContent).toBe("The code is wrong (1 try left)");
    await verify("333333");
    expect(region.textContent).toContain("The request was denied after 3 wrong codes.");
    expect(field.disabled).toBe(true);
    await verify("444444");
    expect(backend.callsOf("mcp:pairSubmitCode")).toHaveLength(3);
  });

  it("shows the reply's message for a code checked after the request expired", async () => {
    const { region, verify } = card(request(), [() => ({ ok: false, error: { code: "expired", message: "The request timed out.", closed: true } })]);
    await verify("123456");
    expect(region.textContent).toContain("The request timed out.");
  });

  it("opens accepted, with the label of a replaced connection, and follows a newer document", async () => {
    const { region, field, view, store } = card(request({ codeAccepted: true, replacesExisting: true }));
    expect(within(region).getByText("Replaces an existing connection")).toBeTruthy();
    expect(field.disabled).toBe(true);
    expect(document.activeElement).not.toBe(field);
    view.rerender(<PairingCard store={store} request={request({ codeAccepted: false, wrongCount: 2 })} note={null} rows={[]} policy={null} />);
    expect(field.disabled).toBe(false);
    expect(scopeButton(region).disabled).toBe(true);
  });

  it("keeps the scope editor open with the back end's message, and closes it on success", async () => {
    const { region } = card(request({ codeAccepted: true }), [], { ok: false, error: { code: "nameTaken", message: "This name is already in use." } });
    fireEvent.click(scopeButton(region));
    const dialog = screen.getByRole("dialog", { name: "Scope this agent can see" });
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Display name" }), { target: { value: " Laptop " } });
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Allow" }));
      await settle();
    });
    expect(within(dialog).getByRole("alert").textContent).toBe("This name is already in use.");
    expect(backend.callsOf("mcp:pairAllow")[0]).toEqual([{
      pairId: "p-abc", displayName: "Laptop",
      scope: { servers: "picked", serverIds: [], showNameFor: [], maxGrade: "stage", tools: { read: true, run: false, screen: false }, allowSkip: false },
    }]);
    backend.answer("mcp:pairAllow", { ok: true, client: {} });
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Allow" }));
      await settle();
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(backend.callsOf("mcp:clients")).toHaveLength(1);
  });

  // The line the bridge prints, in the terminal's language, while it waits for the code.
  const BRIDGE_LINE = "Enter code 000-000 in Varnhelm (120 s)";
  const example = (region: HTMLElement) => region.querySelector("figure")!;

  it("shows the agent's own command and the line the bridge prints", () => {
    const cases: [Obj, string][] = [
      [{ claimedKind: "codex", claimedName: "Codex" }, `$ codex\n${BRIDGE_LINE}`],
      [{ claimedKind: "claude-code", claimedName: "claude-code" }, `$ claude\n${BRIDGE_LINE}`],
      [{ claimedKind: "other", claimedName: "my\u202eagent" }, `$ my<U+202E>agent\n${BRIDGE_LINE}`],
      [{ claimedKind: "other", claimedName: "" }, BRIDGE_LINE],
    ];
    for (const [patch, shown] of cases) {
      const { region, view } = card(request(patch));
      expect(example(region).querySelector("pre")!.textContent).toBe(shown);
      view.unmount();
    }
  });

  it("denies, and reads in Korean", async () => {
    applyLanguage("ko");
    const { region } = card(request({ claimedKind: "gemini", claimedName: "gemini-cli" }));
    expect(region.getAttribute("aria-label")).toBe("외부 에이전트 연결 요청");
    expect(region.textContent).toContain("코드는 앱에 표시되지 않습니다.");
    expect(example(region).textContent).toBe("에이전트 터미널에 보이는 줄의 예(코드는 예시 값)$ gemini\nVarnhelm에서 코드 000-000을 입력하세요 (120초)");
    await act(async () => {
      fireEvent.click(within(region).getByRole("button", { name: "거부" }));
      await settle();
    });
    expect(backend.callsOf("mcp:pairDeny")).toEqual([["p-abc"]]);
  });
});
