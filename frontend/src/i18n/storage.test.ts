import { currentLanguage, setLanguage } from "./i18n";
import {
  applySettingsLanguage, LANGUAGE_STORAGE_KEY, resolveInterfaceLanguage, startI18n,
} from "./storage";

beforeEach(() => {
  localStorage.clear();
  setLanguage("en");
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("language at start", () => {
  it.each([
    [null, "ko"],
    ["en", "en"],
    ["ko", "ko"],
    ["fr", "en"],
  ])("stored %j starts in %s", async (stored, expected) => {
    if (stored !== null) localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
    await expect(startI18n()).resolves.toBe(expected);
    expect(currentLanguage()).toBe(expected);
  });

  it("starts in Korean when local storage cannot be read", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    await expect(startI18n()).resolves.toBe("ko");
  });
});

describe("language from the settings", () => {
  it.each([
    [undefined, "en", "ko"],
    [null, "en", "ko"],
    ["system", "ko", "ko"],
    ["system", "en", "en"],
    ["system", "ko-KR", "en"],
    ["system", undefined, "en"],
    ["en", "ko", "en"],
    ["ko", "en", "ko"],
    ["qps", "ko", "qps"],
    ["de", "ko", "en"],
    ["", "ko", "en"],
  ])("setting %j with system language %j gives %s", (setting, system, expected) => {
    expect(resolveInterfaceLanguage(setting, system)).toBe(expected);
  });

  it("applies the resolved language and remembers it", () => {
    expect(applySettingsLanguage("system", "ko")).toBe("ko");
    expect(currentLanguage()).toBe("ko");
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe("ko");
  });

  it("still applies the language when local storage refuses writes", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(applySettingsLanguage("ko", "en")).toBe("ko");
    expect(currentLanguage()).toBe("ko");
  });
});
