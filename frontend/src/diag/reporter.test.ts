import { installErrorReporter, reportToPage, viewOf, type Report } from "./reporter";

let sent: Report[];
let clock: number;
let uninstall: () => void;
let consoleOutput: unknown[][];
let originalError: typeof console.error;

function install(send: (r: Report) => unknown = (r) => void sent.push(r)) {
  uninstall = installErrorReporter(window, send, () => clock);
}

beforeEach(() => {
  sent = [];
  clock = 1_000_000;
  consoleOutput = [];
  originalError = console.error;
  // The console's own output, recorded instead of printed.
  console.error = (...args: unknown[]) => void consoleOutput.push(args);
  window.location.hash = "#/terminal";
});

afterEach(() => {
  uninstall();
  console.error = originalError;
});

function uncaught(init: ErrorEventInit) {
  window.dispatchEvent(new ErrorEvent("error", init));
}

function rejection(reason: unknown) {
  const event = new Event("unhandledrejection") as Event & { reason: unknown };
  Object.defineProperty(event, "reason", { value: reason });
  window.dispatchEvent(event);
}

describe("page error reporter", () => {
  it("reports uncaught errors with their source and the page's fragment", () => {
    install();
    const error = new Error("boom");
    uncaught({ error, message: "Uncaught Error: boom", filename: "app.js", lineno: 3, colno: 9 });
    expect(sent).toEqual([{ kind: "error", message: "boom", stack: error.stack, source: "app.js:3:9", view: "#/terminal" }]);
  });

  it("takes the event's message when it has no error object, and 'error' when nothing is left", () => {
    install();
    uncaught({ message: "Script error." });
    uncaught({ message: "" });
    expect(sent.map((r) => [r.message, r.source])).toEqual([["Script error.", undefined], ["error", undefined]]);
  });

  it("reports unhandled rejections of any value", () => {
    install();
    rejection({ status: 500 });
    rejection(new TypeError("x is not a function"));
    expect(sent.map((r) => [r.kind, r.message])).toEqual([["rejection", '{"status":500}'], ["rejection", "x is not a function"]]);
    expect(sent[1]!.stack).toBeTruthy();
  });

  it("reports console errors after the console's own output", () => {
    install();
    console.error(new RangeError("too big"), "while sizing");
    expect(consoleOutput).toHaveLength(1);
    expect(sent).toEqual([{ kind: "console", message: "RangeError: too big while sizing", view: "#/terminal" }]);
  });

  it("cuts long messages and stacks and drops empty ones", () => {
    install();
    expect(reportToPage({ kind: "boundary", message: "m".repeat(5000), stack: "s".repeat(9000), view: "ssh" })).toBe(true);
    expect(reportToPage({ kind: "boundary", message: "", view: "ssh" })).toBe(false);
    expect(sent).toHaveLength(1);
    expect(sent[0]!.message).toHaveLength(4000);
    expect(sent[0]!.stack).toHaveLength(8000);
  });

  it("sends the same error thrown in a loop once a minute", () => {
    install();
    for (let i = 0; i < 50; i++) uncaught({ error: new Error("again") });
    clock += 59_999;
    uncaught({ error: new Error("again") });
    clock += 1;
    uncaught({ error: new Error("again") });
    expect(sent).toHaveLength(2);
  });

  it("drops reports raised while one is sent and survives a failing send", () => {
    install((r) => {
      sent.push(r);
      console.error("sending failed", r.message);
      throw new Error("no back end");
    });
    expect(() => console.error("first")).not.toThrow();
    expect(sent.map((r) => r.message)).toEqual(["first"]);
    expect(consoleOutput).toHaveLength(2);
  });

  it("ignores a rejected send", async () => {
    install(() => Promise.reject(new Error("closed")));
    expect(reportToPage({ kind: "error", message: "x", view: "v" })).toBe(true);
    await Promise.resolve();
  });

  it("removes everything again and then reports nothing", () => {
    install();
    uninstall();
    // The test runner treats an error event nobody listens to as a failure.
    const quiet = () => undefined;
    window.addEventListener("error", quiet);
    console.error("after");
    uncaught({ error: new Error("after") });
    window.removeEventListener("error", quiet);
    expect(reportToPage({ kind: "boundary", message: "after", view: "root" })).toBe(false);
    expect(sent).toEqual([]);
    expect(consoleOutput).toHaveLength(1);
  });

  it("names the view by the fragment, else the path", () => {
    expect(viewOf({ hash: "", pathname: "/index.html" })).toBe("/index.html");
    expect(viewOf({ hash: `#${"x".repeat(300)}`, pathname: "/" })).toHaveLength(200);
  });
});
