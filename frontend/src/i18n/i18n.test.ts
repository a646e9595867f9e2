import { displayLanguage } from "../format";
import {
  applyLanguage, currentLanguage, lazyLabels, normalizeLanguage, onLanguageChange,
  selectableLanguages, setLanguage, translate, translateIn, translateParts, withLanguage,
} from "./i18n";

beforeEach(() => {
  applyLanguage("ko");
});

describe("current language", () => {
  it.each([
    ["ko", "ko"],
    ["en", "en"],
    ["qps", "qps"],
    ["KO", "en"],
    ["fr", "en"],
    ["", "en"],
    [undefined, "en"],
    [42, "en"],
  ])("setLanguage(%j) sets %s in a development build", (code, expected) => {
    expect(setLanguage(code)).toBe(expected);
    expect(currentLanguage()).toBe(expected);
  });

  it("offers the development language in development builds", () => {
    expect(selectableLanguages().map((l) => l.code)).toEqual(["ko", "en", "qps"]);
    expect(normalizeLanguage("qps")).toBe("qps");
  });

  it("calls each listener once per change and none for the current language", () => {
    const first = vi.fn();
    const second = vi.fn();
    const offFirst = onLanguageChange(first);
    const offSecond = onLanguageChange(second);
    setLanguage("ko");
    expect(first).not.toHaveBeenCalled();
    setLanguage("en");
    expect(first.mock.calls).toEqual([["en"]]);
    expect(second.mock.calls).toEqual([["en"]]);
    offFirst();
    setLanguage("ko");
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
    offSecond();
  });

  it("lets a listener unsubscribe another while being told", () => {
    const late = vi.fn();
    let offLate = () => {};
    const offEarly = onLanguageChange(() => offLate());
    offLate = onLanguageChange(late);
    setLanguage("en");
    expect(late).toHaveBeenCalledTimes(1);
    setLanguage("ko");
    expect(late).toHaveBeenCalledTimes(1);
    offEarly();
  });

  it("applies the language to display formats and the document", () => {
    applyLanguage("en");
    expect(displayLanguage()).toBe("en");
    expect(document.documentElement.lang).toBe("en");
    applyLanguage("qps");
    expect(displayLanguage()).toBe("en");
    expect(document.documentElement.lang).toBe("qps");
    applyLanguage("ko");
    expect(displayLanguage()).toBe("ko");
    expect(document.documentElement.lang).toBe("ko");
  });

  it("switches temporarily with withLanguage, without listeners, even on a throw", () => {
    const listener = vi.fn();
    const off = onLanguageChange(listener);
    expect(withLanguage("en", () => translate("common.action.close"))).toBe("Close");
    expect(currentLanguage()).toBe("ko");
    expect(() =>
      withLanguage("fr", () => {
        expect(currentLanguage()).toBe("en");
        throw new Error("boom");
      }),
    ).toThrow("boom");
    expect(currentLanguage()).toBe("ko");
    expect(listener).not.toHaveBeenCalled();
    off();
  });
});

describe("translation in the current language", () => {
  it("follows the language; translateIn keeps its own", () => {
    expect(translate("diag.root.saved", { path: "/tmp/a.zip" })).toBe("저장했습니다: /tmp/a.zip");
    setLanguage("en");
    expect(translate("diag.root.saved", { path: "/tmp/a.zip" })).toBe("Saved: /tmp/a.zip");
    expect(translateIn("ko", "common.action.cancel")).toBe("취소");
    expect(translateParts("diag.settings.traceLeft", { minutes: 3 })).toEqual([
      "Returns to Default in 3 min",
    ]);
  });

  it("reads lazy labels anew on every access", () => {
    const labels = lazyLabels({ cancel: "common.action.cancel", retry: "common.action.retry" });
    expect(labels.cancel).toBe("취소");
    setLanguage("en");
    expect({ ...labels }).toEqual({ cancel: "Cancel", retry: "Retry" });
  });

  it("renders English texts in pseudo form under qps", () => {
    setLanguage("qps");
    expect(translate("common.action.retry")).toBe("[!! Řḗḗŧřẏẏ !!]");
  });
});
