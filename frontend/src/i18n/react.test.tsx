import { act, render, screen } from "@testing-library/react";
import { setLanguage } from "./i18n";
import { LANGUAGES } from "./languages";
import { richNodes, useI18n } from "./react";
import { createI18n } from "./runtime";

function CancelButton() {
  const { t, lang } = useI18n();
  return <button data-lang={lang}>{t("common.action.cancel")}</button>;
}

function Note() {
  const { tRich } = useI18n();
  return <p data-testid="note">{tRich("diag.settings.traceLeft", { minutes: 2 })}</p>;
}

beforeEach(() => {
  setLanguage("ko");
});

describe("useI18n", () => {
  it("re-renders bound views when the language changes", () => {
    render(
      <>
        <CancelButton />
        <Note />
      </>,
    );
    expect(screen.getByRole("button").textContent).toBe("취소");
    expect(screen.getByTestId("note").textContent).toBe("2분 뒤 기본으로 돌아갑니다");
    act(() => {
      setLanguage("en");
    });
    expect(screen.getByRole("button").textContent).toBe("Cancel");
    expect(screen.getByRole("button").dataset.lang).toBe("en");
    expect(screen.getByTestId("note").textContent).toBe("Returns to Default in 2 min");
  });
});

describe("richNodes", () => {
  const i18n = createI18n({
    catalogs: {
      en: {
        noKey: "This provider has no key yet. <link>Add a key in <b>Settings</b></link>",
        fav: "Mark a server with <b>★</b> to pin it.",
      },
    },
    languages: LANGUAGES,
    dev: false,
    formatNumber: String,
  });

  it("replaces tags through the map and keeps the contents of unmapped ones", () => {
    const errors = vi.spyOn(console, "error");
    const { container } = render(
      <p>
        {richNodes(i18n.parts("en", "noKey"), {
          link: (children) => <a href="#settings">{children}</a>,
        })}
      </p>,
    );
    expect(container.innerHTML).toBe(
      '<p>This provider has no key yet. <a href="#settings">Add a key in Settings</a></p>',
    );
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });

  it("lets a tag stand for an element that is not text", () => {
    const { container } = render(
      <p>{richNodes(i18n.parts("en", "fav"), { b: () => <svg aria-label="star" /> })}</p>,
    );
    expect(container.innerHTML).toBe('<p>Mark a server with <svg aria-label="star"></svg> to pin it.</p>');
  });
});
