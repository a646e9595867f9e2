import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { App } from "../App";
import { actionHandler, registerTabView } from "../frame/registrations";
import { applyLanguage } from "../i18n";
import { installFacade } from "../ipc/install";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";
import { checkPreviousCrash } from "./crashNotice";
import { closeDiagExport } from "./exportDialogOpen";
import { installErrorReporter, type Report } from "./reporter";
import { TabErrorBoundary } from "./TabErrorBoundary";
import "./register";

let sent: Report[];
let uninstall: () => void;
let quietConsole: typeof console.error;

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
  sent = [];
  quietConsole = console.error;
  // React prints every caught error; keep the output readable.
  console.error = () => undefined;
  uninstall = installErrorReporter(window, (r) => void sent.push(r));
});

afterEach(() => {
  uninstall();
  console.error = quietConsole;
  act(() => closeDiagExport());
});

let failing = true;
function Fragile() {
  const [clicks, setClicks] = useState(0);
  if (failing) throw new TypeError("cannot read the tree");
  return <button type="button" onClick={() => setClicks(clicks + 1)}>clicked {clicks}</button>;
}

describe("tab error panel", () => {
  it("replaces only the failing content, reports it and builds it afresh on Retry", async () => {
    failing = false;
    let exports = 0;
    render(
      <>
        <TabErrorBoundary view="sftp" onExport={() => exports++}>
          <Fragile />
        </TabErrorBoundary>
        <p>other tab</p>
      </>,
    );
    fireEvent.click(screen.getByRole("button", { name: "clicked 0" }));
    failing = true;
    fireEvent.click(screen.getByRole("button", { name: "clicked 1" }));
    const panel = screen.getByRole("alert");
    expect(within(panel).getByRole("heading", { name: "This screen ran into an error" })).toBeTruthy();
    expect(within(panel).getByText(/Your other tabs still work/)).toBeTruthy();
    expect(screen.getByText("other tab")).toBeTruthy();
    const boundaryReports = sent.filter((r) => r.kind === "boundary");
    expect(boundaryReports).toHaveLength(1);
    expect(boundaryReports[0]).toMatchObject({ kind: "boundary", message: "cannot read the tree", view: "sftp" });
    expect(boundaryReports[0]!.stack).toContain("TypeError");
    expect(boundaryReports[0]!.stack).toContain("Fragile");

    fireEvent.click(within(panel).getByRole("button", { name: "Export diagnostic info…" }));
    expect(exports).toBe(1);

    // Failing again shows the panel again; the same report within a minute is not sent twice.
    fireEvent.click(within(panel).getByRole("button", { name: "Retry" }));
    expect(screen.getByRole("alert")).toBeTruthy();
    expect(sent.filter((r) => r.kind === "boundary")).toHaveLength(1);

    failing = false;
    fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: "Retry" }));
    expect(screen.getByRole("button", { name: "clicked 0" })).toBeTruthy();
  });
});

describe("diagnostics in the window", () => {
  let backend: FakeBackend;

  async function renderApp(overrides: Record<string, unknown> = {}, label = "main") {
    backend = installFakeBackend();
    backend.label = label;
    answerStart(backend, { "diag:preview": { entries: [], total: 0 }, "diag:ackCrash": null, ...overrides });
    delete window.varnhelm;
    installFacade();
    render(<App />);
    await act(() => settle());
  }

  it("puts each tab view in its own error boundary, whose export opens the dialog", async () => {
    failing = true;
    const off = registerTabView("help", () => <Fragile />);
    try {
      await renderApp();
      fireEvent.keyDown(document.body, { key: "F1" });
      await act(() => settle());
      const panel = within(screen.getByRole("tabpanel")).getByRole("alert");
      expect(sent.find((r) => r.kind === "boundary")?.view).toBe("help");
      fireEvent.click(within(panel).getByRole("button", { name: "Export diagnostic info…" }));
      await act(() => settle());
      expect(await screen.findByRole("dialog", { name: "Export diagnostic info" })).toBeTruthy();
      // The dialog asks for its preview once it has loaded and mounted.
      await waitFor(() => expect(backend.callsOf("diag:preview")).toHaveLength(1));
    } finally {
      act(() => off());
    }
  });

  it("opens the export dialog from the help command", async () => {
    await renderApp();
    act(() => void actionHandler("help.diagExport")?.());
    await act(() => settle());
    expect(await screen.findByRole("dialog", { name: "Export diagnostic info" })).toBeTruthy();
  });

  it("tells the main window once about a crash of the previous run", async () => {
    await renderApp({ "diag:status": { previousCrash: true } });
    const notice = screen.getByText("Varnhelm closed because of an error last time").closest(".toast") as HTMLElement;
    expect(notice.className).toContain("toast-warn");
    expect(backend.callsOf("diag:ackCrash")).toHaveLength(1);
    fireEvent.click(within(notice).getByRole("button", { name: "Export diagnostic info" }));
    await act(() => settle());
    expect(await screen.findByRole("dialog", { name: "Export diagnostic info" })).toBeTruthy();
  });

  it("shows nothing in another window or without a crash", async () => {
    await renderApp({ "diag:status": { previousCrash: true } }, "tabs-2");
    expect(backend.callsOf("diag:status")).toEqual([]);
    expect(screen.queryByText("Varnhelm closed because of an error last time")).toBeNull();
  });
});

describe("previous-crash check", () => {
  const diag = (status: () => unknown, ack: () => unknown = () => undefined) =>
    ({ status: async () => status(), ackCrash: async () => ack() }) as unknown as Parameters<typeof checkPreviousCrash>[0];

  it.each([
    ["a crash in the main window", "main", () => ({ previousCrash: true }), true],
    ["no crash", "main", () => ({ previousCrash: false }), false],
    ["a failing status", "main", () => { throw new Error("down"); }, false],
    ["another window", "tabs-1", () => ({ previousCrash: true }), false],
  ] as const)("%s", async (_name, label, status, shown) => {
    const order: string[] = [];
    const result = await checkPreviousCrash(diag(status, () => order.push("ack")), label, () => order.push("show"));
    expect(result).toBe(shown);
    expect(order).toEqual(shown ? ["show", "ack"] : []);
  });

  it("counts as shown even when the acknowledgement fails", async () => {
    expect(await checkPreviousCrash(diag(() => ({ previousCrash: true }), () => { throw new Error("x"); }), "main", () => undefined)).toBe(true);
  });
});
