// Shipped builds: the module reads the production flag once when it loads.
beforeAll(() => {
  vi.stubEnv("PROD", true);
  vi.resetModules();
});

afterAll(() => {
  vi.unstubAllEnvs();
});

describe("in a production build", () => {
  it("offers no development language, so qps selects English", async () => {
    const i18n = await import("./index");
    expect(i18n.selectableLanguages().map((l) => l.code)).toEqual(["ko", "en"]);
    expect(i18n.setLanguage("qps")).toBe("en");
    expect(i18n.resolveInterfaceLanguage("qps", "ko")).toBe("en");
  });

  it("shows a missing key as itself without a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const i18n = await import("./index");
    expect(i18n.translate("no.such.key")).toBe("no.such.key");
    expect(warn).not.toHaveBeenCalled();
    warn.mockRestore();
  });
});
