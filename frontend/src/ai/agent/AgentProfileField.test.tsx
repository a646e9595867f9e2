import { act, fireEvent, render, screen } from "@testing-library/react";
import { applyLanguage, translate } from "../../i18n";
import { settle } from "../../test/frameHarness";
import { AgentProfileField, probeText } from "./AgentProfileField";

beforeEach(() => applyLanguage("en"));

describe("agent test text", () => {
  it.each([
    [{ result: "native", durationMs: 1200 }, "Native tool calls work. (1.2 s)"],
    [{ result: "text", durationMs: 500 }, "The text protocol works. (0.5 s)"],
    [{ result: "off", durationMs: 0, steps: { callArrived: false } }, "Tool calls don't work with this profile. (0.0 s) Missing: no call arrived."],
    [{ result: "off", durationMs: 0, steps: { callArrived: true, argsOk: false } }, "Tool calls don't work with this profile. (0.0 s) Missing: the call's arguments were wrong."],
    [{ result: "off", durationMs: 0, steps: { callArrived: true, argsOk: true, roundTripOk: false } }, "Tool calls don't work with this profile. (0.0 s) Missing: no round trip."],
    [{ result: "off", durationMs: 2000, error: { message: "no key" } }, "The test failed: no key (2.0 s)"],
  ])("%j", (reply, text) => expect(probeText(reply, translate)).toBe(text));
});

describe("agent field", () => {
  async function field(lang: "en" | "ko", saved: boolean, model: string) {
    applyLanguage(lang);
    const onChange = vi.fn();
    const probe = vi.fn(async () => ({ profileId: "p_a", result: "text", steps: { callArrived: true, argsOk: true, roundTripOk: true }, durationMs: 100 }));
    const probes = { p_a: { result: "native", model: "m1", baseUrl: "https://x", at: 1 } };
    render(<AgentProfileField profile={{ id: "p_a", model, baseUrl: "https://x" }} saved={saved} onChange={onChange} source={{ probe, probes }} />);
    await act(() => settle());
    return { probe, onChange };
  }

  it.each([
    ["en", "Agent tool calls", "Test with the agent", "Save the profile first: only a saved profile can be tested."],
    ["ko", "에이전트 도구 호출", "에이전트로 테스트", "먼저 프로필을 저장하세요. 저장한 프로필로만 테스트할 수 있습니다."],
  ] as const)("names its choices, says beside the test why an unsaved profile can't be tested, and shows a stale test (%s)", async (lang, legend, button, why) => {
    await field(lang, false, "m2");
    expect(screen.getByRole("group", { name: legend })).toBeTruthy();
    const test = screen.getByRole("button", { name: button }) as HTMLButtonElement;
    expect(test.disabled).toBe(true);
    expect(screen.getByText(why).id).toBe(test.getAttribute("aria-describedby"));
    expect(screen.getByRole("status").textContent).toBe(lang === "en" ? "The model or address changed since the last test." : "마지막 테스트 뒤 모델이나 주소가 바뀌었습니다.");
  });

  it("tests a saved profile and sets its mode, in Korean", async () => {
    const { probe, onChange } = await field("ko", true, "m1");
    expect(screen.getByRole("status").textContent).toContain("마지막 테스트: 기본 도구 호출");
    fireEvent.click(screen.getByLabelText("텍스트 프로토콜"));
    expect(onChange).toHaveBeenCalledWith("text");
    fireEvent.click(screen.getByText("에이전트로 테스트"));
    await act(() => settle());
    expect(probe).toHaveBeenCalledWith("p_a");
    expect(screen.getByRole("status").textContent).toBe("텍스트 프로토콜이 동작합니다.(0.1초)");
  });

  it("shows a fresh test only while the model it ran with is the profile's", async () => {
    const probe = vi.fn(async () => ({ profileId: "p_a", result: "native", steps: { callArrived: true, argsOk: true, roundTripOk: true }, durationMs: 300 }));
    const probes = { p_a: { result: "native", model: "m1", baseUrl: "https://x", at: 1 } };
    const view = (model: string) => <AgentProfileField profile={{ id: "p_a", model, baseUrl: "https://x" }} saved onChange={vi.fn()} source={{ probe, probes }} />;
    const { rerender } = render(view("m1"));
    fireEvent.click(screen.getByText("Test with the agent"));
    await act(() => settle());
    expect(screen.getByRole("status").textContent).toBe("Native tool calls work. (0.3 s)");
    rerender(view("m2"));
    expect(screen.getByRole("status").textContent).toBe("The model or address changed since the last test.");
    rerender(view("m1"));
    expect(screen.getByRole("status").textContent).toBe("Native tool calls work. (0.3 s)");
  });
});
