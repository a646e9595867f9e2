import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { registerAction } from "../frame/registrations";
import { applyLanguage } from "../i18n";
import { settle } from "../test/frameHarness";
import { ProfileDialog, type ProfileChannels } from "./ProfileDialog";
import { keyState, newProfile, validate } from "./profiles";

function channels(over: Partial<ProfileChannels> = {}) {
  const calls: [string, unknown[]][] = [];
  const api: ProfileChannels = {
    saveProfile: async (p) => { calls.push(["save", [p]]); return p; },
    setKey: async (...a) => { calls.push(["setKey", a]); return { ok: true }; },
    keepKey: async (...a) => { calls.push(["keepKey", a]); return { ok: true }; },
    clearKey: async () => ({ apiKey: false }),
    test: async (...a) => { calls.push(["test", a]); return { ok: true, durationMs: 1234, model: "m1" }; },
    models: async () => ({ ok: true, models: [] }),
    systemProxy: async () => ({ unsupported: "pac", source: "system" }),
    chooseCaFile: async () => ({ path: "/etc/corp-ca.pem" }),
    inspectCaFile: async () => ({ certs: 0 }),
    ...over,
  };
  return { api, calls };
}

const press = (name: string | RegExp) => act(async () => { fireEvent.click(screen.getByRole("button", { name })); await settle(); });

describe("provider profile dialog", () => {
  beforeEach(() => applyLanguage("en"));

  it("adds Ollama on this PC with the http warning and saves without a key", async () => {
    const { api, calls } = channels();
    let saved = 0;
    let closed = false;
    render(<ProfileDialog api={api} initial={null} onSaved={() => { saved++; }} onClose={() => { closed = true; }} />);
    await press(/Ollama on this PC/);
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("Ollama on this PC");
    expect((screen.getByLabelText("Address") as HTMLInputElement).value).toBe("http://127.0.0.1:11434/v1");
    expect(screen.getByText(/^This is an http address/)).toBeTruthy();
    await press("Save");
    expect(calls.map(([n]) => n)).toEqual(["save"]);
    expect(calls[0][1][0]).toMatchObject({ provider: "openaiCompatible", preset: "ollama", id: expect.stringMatching(/^p_[a-z0-9]{12}$/) });
    expect([saved, closed]).toEqual([1, true]);
  });

  it.each<[string, RegExp, string, string, string]>([
    ["en", /^Claude/, "Address", "If empty, the default address is used.", "https://api.anthropic.com/v1"],
    ["en", /^Your own server/, "Address", "e.g. https://llm.company.internal/v1", "https://ai.example.internal/v1"],
    ["en", /^Azure OpenAI/, "Resource name", "The first part of the Azure OpenAI host name (RESOURCE.openai.azure.com). It may stay empty when you give the full address below.", ""],
    ["ko", /^Claude/, "주소", "비워 두면 기본 주소를 씁니다.", "https://api.anthropic.com/v1"],
    ["ko", /^Azure OpenAI/, "리소스 이름", "Azure OpenAI 호스트 이름의 첫 부분입니다(RESOURCE.openai.azure.com). 아래에 전체 주소를 적으면 비워 둬도 됩니다.", ""],
  ])("describes the address fields (%s, %s)", async (language, choice, field, note, placeholder) => {
    applyLanguage(language);
    const { api } = channels();
    render(<ProfileDialog api={api} initial={null} onSaved={() => undefined} onClose={() => undefined} />);
    await press(choice);
    const input = screen.getByLabelText(field) as HTMLInputElement;
    expect(document.getElementById(input.getAttribute("aria-describedby")!)?.textContent).toBe(note);
    if (placeholder) expect(input.placeholder).toBe(placeholder);
  });

  it("offers an Azure resource's v1 address as the example of its optional address", async () => {
    const { api } = channels();
    render(<ProfileDialog api={api} initial={null} onSaved={() => undefined} onClose={() => undefined} />);
    await press(/^Azure OpenAI/);
    expect((screen.getByLabelText("Address (optional)") as HTMLInputElement).placeholder).toBe("https://RESOURCE.openai.azure.com/openai/v1");
  });

  it("keeps the dialog open with the saved id when the key fails after one unlock, in Korean", async () => {
    applyLanguage("ko");
    let unlocks = 0;
    const off = registerAction("vault.requestUnlock", async () => { unlocks++; return true; });
    const { api, calls } = channels({
      saveProfile: async (p) => ({ ...(p as object), id: "p_saved" }),
      setKey: async (...a) => { calls.push(["setKey", a]); return { ok: false, error: { code: "vaultLocked", message: "잠김" } }; },
    });
    render(<ProfileDialog api={api} initial={null} onSaved={() => undefined} onClose={() => undefined} />);
    await press(/^Claude/);
    fireEvent.change(screen.getByLabelText("API 키"), { target: { value: "sk-test" } });
    await press("저장");
    expect(unlocks).toBe(1);
    expect(calls.filter(([n]) => n === "setKey")).toEqual([["setKey", ["p_saved", "apiKey", "sk-test"]], ["setKey", ["p_saved", "apiKey", "sk-test"]]]);
    expect(screen.getByRole("alert").querySelector("p")?.textContent).toBe("제공자는 저장했지만 키를 저장하지 못했습니다. 잠김");
    off();
  });

  it.each([["en", "API key", "Save", "Set master password"], ["ko", "API 키", "저장", "마스터 비밀번호 설정"]])(
    "stores a key when the vault first answers locked and then wants a master password, offering the setup again (%s)", async (lang, keyLabel, save, setMaster) => {
      applyLanguage(lang);
      const answers = [
        { ok: false, error: { code: "vaultLocked", message: "locked" } },
        { ok: false, error: { code: "masterRequired", message: "set a vault master password first" } },
        { ok: true },
      ];
      let masterAnswer = false;
      const asked: string[] = [];
      const offs = [
        registerAction("vault.requestUnlock", async () => { asked.push("unlock"); return true; }),
        registerAction("vault.requestMasterSetup", async () => { asked.push("master"); return masterAnswer; }),
      ];
      const { api, calls } = channels({
        saveProfile: async (p) => ({ ...(p as object), id: "p_saved" }),
        setKey: async (...a) => { calls.push(["setKey", a]); return answers.shift(); },
      });
      let closed = false;
      render(<ProfileDialog api={api} initial={null} onSaved={() => undefined} onClose={() => { closed = true; }} />);
      await press(/^Claude/);
      fireEvent.change(screen.getByLabelText(keyLabel), { target: { value: "sk-test" } });
      // The user closes the master password dialog: the key waits, and the message offers the setup.
      await press(save);
      expect(asked).toEqual(["unlock", "master"]);
      expect(screen.getByRole("alert").textContent).toContain("set a vault master password first");
      expect(closed).toBe(false);
      masterAnswer = true;
      await act(async () => { fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: setMaster })); await settle(); });
      expect(asked).toEqual(["unlock", "master", "master"]);
      expect(calls.filter(([n]) => n === "setKey").map(([, a]) => a)).toEqual(Array(3).fill(["p_saved", "apiKey", "sk-test"]));
      expect(closed).toBe(true);
      offs.forEach((off) => off());
    });

  it.each([
    ["en", "API key", "Save", "Set master password", "Use the key for this session only"],
    ["ko", "API 키", "저장", "마스터 비밀번호 설정", "이번 실행 동안만 키 사용"],
  ])("keeps a key the vault could not take until the user asks again or keeps it for the session (%s)", async (lang, keyLabel, save, setMaster, keep) => {
    applyLanguage(lang);
    const asked: string[] = [];
    const off = registerAction("vault.requestMasterSetup", async () => { asked.push("master"); return false; });
    const { api, calls } = channels({
      saveProfile: async (p) => ({ ...(p as object), id: "p_saved" }),
      setKey: async (...a) => { calls.push(["setKey", a]); return { ok: false, error: { code: "masterRequired", message: "set a vault master password first" } }; },
    });
    let closed = false;
    render(<ProfileDialog api={api} initial={null} onSaved={() => undefined} onClose={() => { closed = true; }} />);
    await press(/^Claude/);
    fireEvent.change(screen.getByLabelText(keyLabel), { target: { value: "sk-test" } });
    await press(save);
    // Declined twice: the question stays, beside the key field that still holds the key.
    await act(async () => { fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: setMaster })); await settle(); });
    expect(asked).toEqual(["master", "master"]);
    expect(screen.getByRole("alert").textContent).toContain("set a vault master password first");
    expect((screen.getByLabelText(keyLabel) as HTMLInputElement).value).toBe("sk-test");
    expect(closed).toBe(false);
    await act(async () => { fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: keep })); await settle(); });
    expect(calls.filter(([n]) => n === "keepKey").map(([, a]) => a)).toEqual([["p_saved", "apiKey", "sk-test"]]);
    expect(closed).toBe(true);
    off();
  });

  it("shows a key kept for the session in the list and in the dialog", () => {
    expect(keyState("openaiCompatible", undefined, {}, { apiKey: true })).toBe("Key kept for this session only");
    expect(keyState("anthropic", undefined, { apiKey: true }, { apiKey: true })).toBe("Key saved");
    expect(keyState("bedrock", "sigv4", { awsAccessKey: true }, { awsSecretKey: true })).toBe("Key kept for this session only");
    expect(keyState("openaiCompatible", undefined, {})).toBe("No key (may not be needed)");
    const { api } = channels();
    render(<ProfileDialog api={api} initial={newProfile("corp")} sessionKeys={{ apiKey: true }} onSaved={() => undefined} onClose={() => undefined} />);
    expect(screen.getByText(/: Kept for this session$/)).toBeTruthy();
  });

  it.each([["en", "Test connection", "Connected (1.2 s, model m1)."], ["ko", "연결 테스트", "연결됨(1.2초, 모델 m1)."]])(
    "reports a passed test with the time in the language's unit (%s)", async (lang, button, text) => {
      applyLanguage(lang);
      const { api } = channels();
      render(<ProfileDialog api={api} initial={null} onSaved={() => undefined} onClose={() => undefined} />);
      await press(/^OpenAI/);
      await press(button);
      expect(screen.getByRole("status").textContent).toBe(text);
    });

  it.each([
    ["en", "Test connection", "This provider has no key yet. Type it in the key field above, then test again."],
    ["ko", "연결 테스트", "이 제공자의 키가 아직 없습니다. 위의 키 칸에 입력한 다음 다시 테스트하세요."],
  ])("points a test without a key at the dialog's own key field (%s)", async (lang, button, text) => {
    applyLanguage(lang);
    const { api } = channels({ test: async () => ({ ok: false, error: { code: "noKey", message: "No key is saved for this provider. Enter the key in the settings." } }) });
    render(<ProfileDialog api={api} initial={null} onSaved={() => undefined} onClose={() => undefined} />);
    await press(/^OpenAI/);
    await press(button);
    expect(screen.getByRole("status").textContent).toBe(text);
  });

  it("reports a test and refuses an OpenAI-compatible server without an address", async () => {
    const { api } = channels({ test: async () => ({ ok: false, error: { code: "auth", message: "401" } }) });
    render(<ProfileDialog api={api} initial={null} onSaved={() => undefined} onClose={() => undefined} />);
    await press(/^Your own server/);
    await press("Test connection");
    expect(screen.getByRole("alert").textContent).toBe("Enter the server's address, e.g. https://ai.example.internal/v1");
    fireEvent.change(screen.getByLabelText("Address"), { target: { value: "https://ai.corp/v1" } });
    await press("Test connection");
    expect(screen.getByRole("status").textContent).toBe("The key was rejected. 401");
  });

  it("reads a PAC system proxy and a CA file without certificates in the advanced settings", async () => {
    const { api } = channels();
    render(<ProfileDialog api={api} initial={null} onSaved={() => undefined} onClose={() => undefined} />);
    await press(/^OpenAI/);
    await press("Advanced settings");
    expect(screen.getByText(/^The system proxy uses an automatic configuration script \(PAC\), which can't be used\./)).toBeTruthy();
    await press("Choose file…");
    expect(screen.getByText("This file has no certificate")).toBeTruthy();
  });

  it("checks Azure and Bedrock profiles and reads Bedrock key states", () => {
    const azure = { ...newProfile("azureOpenai"), azure: { urlStyle: "deployment", resource: "r", deployment: "", apiVersion: null } };
    expect(validate(azure)).toBe("Enter the deployment name.");
    expect(validate({ ...newProfile("bedrock"), bedrock: { region: " " } })).toBe("Enter the region, e.g. us-east-1");
    expect(validate({ ...newProfile("openai"), baseUrl: "ftp://x" })).toBe("The address must start with https:// or http://.");
    expect(validate({ ...newProfile("openai"), timeouts: { connectSec: 0 } })).toBe("Enter a timeout (Connect) between 1 and 120 seconds.");
    expect(validate({ ...newProfile("openai"), proxy: { mode: "url", url: "http://" } })).toBe("Enter the proxy address, e.g. http://proxy.example.internal:8080");
    expect(keyState("bedrock", "sigv4", { awsAccessKey: true })).toBe("No key");
    expect(keyState("bedrock", "sigv4", { awsAccessKey: true, awsSecretKey: true })).toBe("Key saved");
  });
});
