import { act, fireEvent, render, screen } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import { installErrorReporter, type Report } from "./reporter";
import { RootErrorBoundary } from "./RootErrorBoundary";

const catalogue = vi.hoisted(() => ({ broken: false }));

vi.mock("../i18n", async (original) => {
  const real = await original<typeof import("../i18n")>();
  return {
    ...real,
    translate: (...args: Parameters<typeof real.translate>) => {
      if (catalogue.broken) throw new Error("catalogue not ready");
      return real.translate(...args);
    },
  };
});

let backend: FakeBackend;
let sent: Report[];
let uninstall: () => void;
let quietConsole: typeof console.error;

function setBrowserLanguage(language: string) {
  Object.defineProperty(navigator, "language", { value: language, configurable: true });
}

function Broken(): never {
  throw new Error("render failed at start");
}

beforeEach(() => {
  applyLanguage("en");
  catalogue.broken = false;
  setBrowserLanguage("en-US");
  backend = installFakeBackend();
  window.varnhelm = createFacade();
  sent = [];
  quietConsole = console.error;
  console.error = () => undefined;
  uninstall = installErrorReporter(window, (r) => void sent.push(r));
});

afterEach(() => {
  uninstall();
  console.error = quietConsole;
  delete window.varnhelm;
});

const showPanel = () =>
  render(
    <RootErrorBoundary>
      <Broken />
    </RootErrorBoundary>,
  );

const click = async (name: string) => {
  fireEvent.click(screen.getByRole("button", { name }));
  await act(() => settle());
};

describe("root error panel", () => {
  it("replaces the page, shows the error and reports it for the root", () => {
    showPanel();
    const panel = screen.getByTestId("root-error-panel");
    expect(panel.getAttribute("role")).toBe("alert");
    expect(panel.style.height).toBe("100vh");
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("This screen ran into an error");
    expect(panel.querySelector("pre")!.textContent).toBe("render failed at start");
    expect(screen.getByRole("button", { name: "Reload" })).toBeTruthy();
    const report = sent.find((r) => r.kind === "boundary")!;
    expect(report).toMatchObject({ message: "render failed at start", view: "root" });
    expect(report.stack).toContain("Broken");
  });

  it.each([
    ["en-US", "This screen ran into an error", "Reload", "Export diagnostic info"],
    ["ko-KR", "이 화면에서 오류가 났습니다", "다시 불러오기", "진단 정보 내보내기"],
  ])("uses built-in texts for a browser language of %s while the catalogue fails", (language, title, reload, exportText) => {
    catalogue.broken = true;
    setBrowserLanguage(language);
    showPanel();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(title);
    expect(screen.getByRole("button", { name: reload })).toBeTruthy();
    expect(screen.getByRole("button", { name: exportText })).toBeTruthy();
  });

  it("wraps a thrown value that is not an error", () => {
    function Throws(): never {
      throw { reason: "gone" };
    }
    render(
      <RootErrorBoundary>
        <Throws />
      </RootErrorBoundary>,
    );
    expect(screen.getByTestId("root-error-panel").querySelector("pre")!.textContent).toBe('{"reason":"gone"}');
  });

  it("exports a masked bundle; a second save replaces the path, a failure adds a line, a cancel changes nothing", async () => {
    const answers: (() => unknown)[] = [
      () => ({ path: "/home/u/one.zip", entries: [] }),
      () => ({ path: "/home/u/two.zip", entries: [] }),
      () => {
        throw { code: "failed", message: "Could not save the diagnostic information: disk full" };
      },
      () => null,
    ];
    backend.on("diag:export", () => answers.shift()!());
    showPanel();
    await click("Export diagnostic info");
    expect(backend.callsOf("diag:export")).toEqual([[{ includeAudit: false, mask: true, note: "" }]]);
    expect(screen.getByTestId("root-error-saved").textContent).toBe("Saved: /home/u/one.zip");
    await click("Export diagnostic info");
    expect(screen.getByTestId("root-error-saved").textContent).toBe("Saved: /home/u/two.zip");
    await click("Export diagnostic info");
    expect(screen.getByTestId("root-error-saved").textContent).toBe("Saved: /home/u/two.zip");
    expect(screen.getByText(/disk full/)).toBeTruthy();
    const before = screen.getByTestId("root-error-panel").innerHTML;
    await click("Export diagnostic info");
    expect(screen.getByTestId("root-error-panel").innerHTML).toBe(before);
  });

  it("shows the saved line in Korean from the catalogue", async () => {
    applyLanguage("ko");
    backend.answer("diag:export", { path: "/tmp/a.zip", entries: [] });
    showPanel();
    await click("진단 정보 내보내기");
    expect(screen.getByTestId("root-error-saved").textContent).toBe("저장했습니다: /tmp/a.zip");
  });

  it("shows the children while nothing failed", () => {
    render(
      <RootErrorBoundary>
        <p>page</p>
      </RootErrorBoundary>,
    );
    expect(screen.getByText("page")).toBeTruthy();
    expect(screen.queryByTestId("root-error-panel")).toBeNull();
  });
});
