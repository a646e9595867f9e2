// A fresh i18n module whose tables load when the test lets them.
let releaseEnglish: () => void;

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  const gate = new Promise<void>((resolve) => (releaseEnglish = resolve));
  vi.doMock("./catalog", () => ({
    TABLE_LOADERS: {
      ko: async () => ({ default: { "common.test.hello": "안녕" } }),
      en: async () => {
        await gate;
        return { default: { "common.test.hello": "Hello" } };
      },
    },
  }));
});

afterEach(() => {
  vi.doUnmock("./catalog");
});

describe("a language whose texts are not loaded yet", () => {
  it("is switched to once its texts are in, so no view renders keys", async () => {
    const i18n = await import("./index");
    await expect(i18n.startI18n()).resolves.toBe("ko");
    const seen: string[] = [];
    i18n.onLanguageChange((code) => seen.push(`${code}: ${i18n.translate("common.test.hello")}`));
    expect(i18n.applyLanguage("en")).toBe("en");
    expect(i18n.currentLanguage()).toBe("ko");
    expect(i18n.translate("common.test.hello")).toBe("안녕");
    releaseEnglish();
    await i18n.loadLanguage("en");
    expect(seen).toEqual(["en: Hello"]);
    expect(document.documentElement.lang).toBe("en");
  });

  it("loses to a newer choice made while it loads", async () => {
    const i18n = await import("./index");
    await i18n.startI18n();
    const seen: string[] = [];
    i18n.onLanguageChange((code) => seen.push(code));
    i18n.setLanguage("en");
    i18n.setLanguage("ko");
    releaseEnglish();
    await i18n.loadLanguage("en");
    expect(seen).toEqual([]);
    expect(i18n.currentLanguage()).toBe("ko");
  });

  it("shows the pseudo language from the English texts", async () => {
    const i18n = await import("./index");
    await i18n.startI18n();
    i18n.setLanguage("qps");
    releaseEnglish();
    await i18n.loadLanguage("qps");
    expect(i18n.currentLanguage()).toBe("qps");
    expect(i18n.translate("common.test.hello")).toMatch(/^\[!! Ħḗḗŀŀǿ.* !!\]$/);
  });
});
