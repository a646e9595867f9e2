import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { FrameProvider } from "../frame/FrameContext";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { AiPanel } from "./AiPanel";

const PROFILE = { id: "p_a", name: "Work", provider: "anthropic", model: "m1", isDefault: true, keys: { apiKey: true } };
const PREVIEW = {
  previewId: "pv1", sha256: "h1", profileId: "p_a", endpointHost: "api.example", model: "m1",
  messages: [{ role: "user", text: "token [TOKEN_1]" }], spans: [{ id: "s1", messageIndex: 0, start: 6, end: 15, rule: "tok", canUnhide: true }],
  redacted: { tok: 1 }, parts: [{ kind: "question" }], chars: 15,
};

async function panel(lang: "en" | "ko", overrides: Record<string, unknown> = {}): Promise<Harness> {
  const h = await startedStore({
    "settings:load": { ui: { language: lang }, terminal: {}, ai: { notices: { profiles: ["p_a"] } } },
    "ai:status": {},
    "ai:profiles": { profiles: [PROFILE] },
    "ai:preview": () => ({ ok: true, preview: PREVIEW }),
    "ai:send": () => ({ ok: true, requestId: "r1" }),
    "ai:cancel": null,
    "ai:endConversation": null,
    ...overrides,
  });
  applyLanguage(lang);
  render(<FrameProvider value={h.store}><AiPanel /></FrameProvider>);
  await act(() => settle());
  return h;
}

const stream = (h: Harness, seq: number, kind: string, more: object = {}) =>
  act(() => h.backend.emit("ai:stream", [{ requestId: "r1", seq, kind, ...more }]));

describe("AI panel", () => {
  it.each([
    ["en", { reason: "disabled" }, "AI features are turned off", "Open settings"],
    ["ko", { reason: "disabled" }, "AI 기능이 꺼져 있습니다", "설정 열기"],
    ["en", { reason: "policy", message: "Not here." }, "An admin turned off AI features", null],
  ] as const)("shows the gate in %s for %j", async (lang, status, title, button) => {
    await panel(lang, { "ai:status": status });
    const heading = screen.getByRole("heading", { name: title });
    // The text under the heading does not say the heading again.
    expect(heading.nextElementSibling!.textContent).not.toContain(title);
    if (button) expect(screen.getByRole("button", { name: button })).toBeTruthy();
    else expect(screen.getByText("Not here.")).toBeTruthy();
  });

  it("previews 350 ms after typing stops, sends that preview and streams the answer", async () => {
    const h = await panel("en");
    const box = screen.getByRole("textbox", { name: "Ask the AI" });
    fireEvent.change(box, { target: { value: "how" } });
    fireEvent.change(box, { target: { value: "how do I list?" } });
    await waitFor(() => expect(screen.getByText(/^Contents to send: Question · 1 redaction/)).toBeTruthy());
    expect(h.backend.callsOf("ai:preview")).toHaveLength(1);
    expect(h.backend.callsOf("ai:preview")[0][0]).toMatchObject({ purpose: "chat", question: "how do I list?", context: [] });

    fireEvent.click(screen.getByText(/^Contents to send:/));
    fireEvent.click(screen.getByRole("button", { name: "[TOKEN_1]" }));
    expect(screen.getByText(/Redacted because: Token/)).toBeTruthy();

    fireEvent.keyDown(box, { key: "Enter" });
    await act(() => settle());
    expect(h.backend.callsOf("ai:send")).toEqual([["pv1", "h1"]]);
    expect(h.backend.callsOf("ai:preview")).toHaveLength(1);
    expect(screen.getByText("Waiting for the previous request to finish")).toBeTruthy();

    stream(h, 1, "text", { text: " **now**\n```sh\nls -l\n```" });
    stream(h, 0, "text", { text: "Run it" });
    expect(screen.getByText("now").tagName).toBe("STRONG");
    expect(screen.getByText("ls -l")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Copy" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(h.backend.callsOf("ai:cancel")).toEqual([["r1"]]);

    stream(h, 2, "done", { status: "ok", blocks: [{ index: 0, lang: "sh", text: "ls -l", lines: 1 }], usage: { in: 12, out: 7 } });
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Insert in terminal" })).toHaveProperty("disabled", true);
    expect(screen.getByText("Input 12 · Output 7")).toBeTruthy();
  });

  it.each([
    ["en", "failed", "Retry"], ["en", "rateLimit", "Try again shortly"],
    ["ko", "failed", "다시 시도"], ["ko", "server", "잠시 후 다시 시도"],
  ] as const)("asks to wait before a retry only where waiting helps (%s, %s)", async (lang, code, label) => {
    const h = await panel(lang);
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "how?" } });
    await waitFor(() => expect(h.backend.callsOf("ai:preview")).toHaveLength(1));
    await act(() => settle());
    fireEvent.click(screen.getByRole("button", { name: lang === "en" ? "Send" : "보내기" }));
    await act(() => settle());
    stream(h, 0, "done", { status: "error", error: { code, message: "Could not read the provider's answer." } });
    expect(screen.getByRole("alert").querySelector("button")!.textContent).toBe(label);
  });

  it("locks the chips without a terminal and shows a failed send with its actions in Korean", async () => {
    await panel("ko", { "ai:send": () => ({ ok: false, error: { code: "previewMismatch", message: "내용이 바뀌었습니다." } }) });
    const chip = screen.getByRole("switch", { name: "서버 정보" });
    expect(chip).toHaveProperty("disabled", true);
    expect(chip.dataset.tip).toBe("터미널 탭을 열면 쓸 수 있습니다.");
    fireEvent.change(screen.getByRole("textbox", { name: "AI에게 묻기" }), { target: { value: "질문" } });
    fireEvent.click(screen.getByRole("button", { name: "보내기" }));
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toContain("내용이 바뀌었습니다.");
    expect(screen.getByRole("button", { name: "다시 만들기" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "다시 시도" })).toBeNull();
  });
});
