import { applyLanguage } from "../i18n";
import { FakeBackend, installFakeBackend } from "../test/fakeBackend";
import {
  ApiCallError, displayError, hasDetail, onEvent, onWindowEvent, request, requestResult, send, windowLabel,
} from "./request";
import { setTransport } from "./transport";

let backend: FakeBackend;

beforeEach(() => {
  applyLanguage("en");
  backend = installFakeBackend();
});

async function rejectionOf(value: unknown): Promise<ApiCallError> {
  backend.on("x:y", () => {
    throw value;
  });
  try {
    await request("x:y");
  } catch (error) {
    return error as ApiCallError;
  }
  throw new Error("the request resolved");
}

describe("request", () => {
  it("invokes ipc with the channel and the remaining arguments", async () => {
    backend.on("servers:move", (...args) => ({ got: args }));
    await expect(request("servers:move", "server", "a", null, 2)).resolves.toEqual({ got: ["server", "a", null, 2] });
    expect(backend.commands[0]).toEqual({ command: "ipc", payload: { channel: "servers:move", args: ["server", "a", null, 2] } });
  });

  it.each([
    ["a plain string without Hangul", "boom", "The operation couldn't be completed. (boom)", {}],
    ["a Korean message", { code: "failed", message: "볼트가 잠겨 있습니다.", detail: "vault_locked", errorCode: "VAULT-9001" },
      "볼트가 잠겨 있습니다. (VAULT-9001)", { code: "failed", detail: "vault_locked", errorCode: "VAULT-9001" }],
    ["an English back-end message", { code: "failed", message: "The vault is locked." }, "The vault is locked.", { code: "failed" }],
    ["the back end's wrong master password", { code: "failed", message: "The master password is incorrect." },
      "The master password is incorrect.", { code: "failed" }],
    ["a back-end sentence that ends quoting a program", { code: "network", message: "Couldn't connect to the server. It said: “dial tcp: no such host”" },
      "Couldn't connect to the server. It said: “dial tcp: no such host”", { code: "network" }],
    ["a bare system text from the back end", { code: "failed", message: "Permission denied" },
      "The operation couldn't be completed. (Permission denied)", { code: "failed" }],
    ["a sentence that is not an API error", { message: "Something broke." }, "The operation couldn't be completed. (Something broke.)", {}],
    ["a code with two digits", { code: "failed", message: "실패", errorCode: "NET-20" }, "실패", { code: "failed" }],
    ["a message that already ends in its code", { message: "연결 실패 (NET-2004)", errorCode: "NET-2004" },
      "연결 실패 (NET-2004)", { errorCode: "NET-2004" }],
    ["an unknown detail", { code: "failed", message: "실패", detail: "auth_failed" }, "실패", { code: "failed" }],
    ["an object without a message", { code: 7 }, "The operation couldn't be completed. ({\"code\":7})", {}],
    ["an empty message", { message: "  " }, "  ", {}],
  ])("turns %s into the error to show", async (_name, rejection, message, fields) => {
    const error = await rejectionOf(rejection);
    expect(error).toBeInstanceOf(ApiCallError);
    expect(error.name).toBe("Error");
    expect(error.message).toBe(message);
    expect({ code: error.code, detail: error.detail, errorCode: error.errorCode }).toEqual({
      code: undefined, detail: undefined, errorCode: undefined, ...fields,
    });
  });

  it("send ignores failures", async () => {
    backend.on("ssh:write", () => {
      throw "gone";
    });
    expect(() => send("ssh:write", "s1", "ls\r")).not.toThrow();
    await Promise.resolve();
    expect(backend.callsOf("ssh:write")).toEqual([["s1", "ls\r"]]);
  });
});

describe("requestResult", () => {
  it.each([
    ["an object with ok", { ok: false, needs: "otp" }, { ok: false, needs: "otp" }],
    ["a list", [1, 2], { ok: true }],
    ["null", null, { ok: true }],
  ])("resolves %s", async (_name, value, expected) => {
    backend.answer("extpm:login", value);
    await expect(requestResult("extpm:login")).resolves.toEqual(expected);
  });

  it("turns a failure into {ok: false} and keeps numeric methods only", async () => {
    backend.on("extpm:login", () => {
      throw { code: "twoFactorRequired", message: "2단계 인증이 필요합니다", methods: [0, "x", 1], detail: "extpm_locked" };
    });
    await expect(requestResult("extpm:login")).resolves.toEqual({
      ok: false, code: "twoFactorRequired", message: "2단계 인증이 필요합니다", detail: "extpm_locked", methods: [0, 1],
    });
  });

  it("gives the code failed when the back end sent none", async () => {
    backend.on("extpm:unlock", () => {
      throw "down";
    });
    const result = await requestResult("extpm:unlock");
    expect(result).toEqual({ ok: false, code: "failed", message: "The operation couldn't be completed. (down)" });
  });
});

describe("displayError and hasDetail", () => {
  it.each([
    [new Error("Error invoking remote method 'ipc': TypeError: 연결이 끊겼습니다"), "연결이 끊겼습니다"],
    [new Error("Error invoking remote method 'ipc': 연결이 끊겼습니다"), "연결이 끊겼습니다"],
    ["disk full", "The operation couldn't be completed. (disk full)"],
    [42, "The operation couldn't be completed. (42)"],
  ])("shows %s as %j", (error, text) => {
    expect(displayError(error)).toBe(text);
  });

  it("keeps the text of a request error as it is", async () => {
    const error = await rejectionOf("boom");
    expect(displayError(error)).toBe("The operation couldn't be completed. (boom)");
  });

  it("matches known details only", async () => {
    const error = await rejectionOf({ message: "잠김", detail: "vault_locked" });
    expect(hasDetail(error, "extpm_locked", "vault_locked")).toBe(true);
    expect(hasDetail(error, "permission_denied")).toBe(false);
    expect(hasDetail(new Error("x"), "vault_locked")).toBe(false);
  });
});

describe("event subscriptions", () => {
  it("hands array payloads over as positional arguments", () => {
    const seen: unknown[][] = [];
    onEvent("servers:changed", (...args: unknown[]) => seen.push(args));
    backend.emit("servers:changed", [{ groups: [] }]);
    backend.emit("servers:changed", []);
    expect(seen).toEqual([[{ groups: [] }], []]);
  });

  it("gives a non-array payload as the one argument", () => {
    const seen: unknown[][] = [];
    onEvent("power:state", (...args: unknown[]) => seen.push(args));
    backend.emit("power:state", { awake: true });
    expect(seen).toEqual([[{ awake: true }]]);
  });

  it("window subscriptions ignore events aimed at another window", () => {
    backend.label = "w-0000abcd";
    const seen: unknown[] = [];
    onWindowEvent("window:maximized", (flag: boolean) => seen.push(flag));
    backend.emit("window:maximized", [true], "main");
    backend.emit("window:maximized", [false], "w-0000abcd");
    backend.emit("window:maximized", [true]);
    expect(seen).toEqual([false, true]);
  });

  it("never calls a handler after unsubscribing, also before the subscription is confirmed", async () => {
    let confirm!: () => void;
    let removed = 0;
    const handlers: ((payload: unknown, target: null) => void)[] = [];
    class SlowListen extends FakeBackend {
      override listen(_event: string, handler: (payload: unknown, target: null) => void): Promise<() => void> {
        handlers.push(handler);
        return new Promise<() => void>((resolve) => {
          confirm = () => resolve(() => void removed++);
        });
      }
    }
    const slow = new SlowListen();
    setTransport(slow);
    const seen: unknown[] = [];
    const off = onEvent("ssh:data", (x: unknown) => seen.push(x));
    off();
    off();
    handlers[0]!(["early"], null);
    confirm();
    await Promise.resolve();
    handlers[0]!(["late"], null);
    expect(seen).toEqual([]);
    expect(removed).toBe(1);
  });

  it("unsubscribing twice is harmless", () => {
    const off = onEvent("servers:changed", () => undefined);
    expect(backend.listenerCount("servers:changed")).toBe(1);
    off();
    off();
    expect(backend.listenerCount("servers:changed")).toBe(0);
  });
});

describe("windowLabel", () => {
  it("reads the label once and falls back to main", () => {
    backend.label = "w-12345678";
    expect(windowLabel()).toBe("w-12345678");
    backend.label = "w-87654321";
    expect(windowLabel()).toBe("w-12345678");
    const other = installFakeBackend();
    other.label = undefined;
    expect(windowLabel()).toBe("main");
  });
});
