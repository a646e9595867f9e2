import { harnessAddress, wsTransport, type SocketLike } from "./wsTransport";

class FakeSocket implements SocketLike {
  readyState = 0;
  readonly sent: Record<string, unknown>[] = [];
  readonly url: string;
  private readonly handlers = new Map<string, ((event: { data: unknown }) => void)[]>();

  constructor(url: string) {
    this.url = url;
  }

  send(text: string): void {
    this.sent.push(JSON.parse(text) as Record<string, unknown>);
  }

  addEventListener(type: string, listener: (event: { data: unknown }) => void): void {
    this.handlers.set(type, [...(this.handlers.get(type) ?? []), listener]);
  }

  fire(type: "open" | "close" | "message", data?: unknown): void {
    if (type === "open") this.readyState = 1;
    if (type === "close") this.readyState = 3;
    for (const listener of this.handlers.get(type) ?? []) listener({ data });
  }

  answer(id: unknown, status: number, body: string): void {
    this.fire("message", JSON.stringify({ id, status, body }));
  }
}

function open() {
  let socket: FakeSocket | undefined;
  const transport = wsTransport({ port: 4321, token: "a b" }, (url) => (socket = new FakeSocket(url)));
  return { transport, socket: socket! };
}

describe("harness address", () => {
  it.each<[string, string, string, unknown]>([
    ["http:", "127.0.0.1", "?harness=4321&token=abc", { port: 4321, token: "abc" }],
    ["http:", "localhost", "?token=abc&harness=80", { port: 80, token: "abc" }],
    ["varnhelm:", "app", "?harness=4321&token=abc", null],
    ["http:", "example.com", "?harness=4321&token=abc", null],
    ["http:", "127.0.0.1", "?harness=4321", null],
    ["http:", "127.0.0.1", "?harness=0&token=abc", null],
    ["http:", "127.0.0.1", "?harness=70000&token=abc", null],
    ["http:", "127.0.0.1", "?claim=xyz", null],
  ])("%s//%s/%s gives %j", (protocol, hostname, search, expected) => {
    expect(harnessAddress({ protocol, hostname, search })).toEqual(expected);
  });
});

describe("harness transport", () => {
  it("connects with the token, holds commands until open and answers them by id", async () => {
    const { transport, socket } = open();
    expect(socket.url).toBe("ws://127.0.0.1:4321/__ipc?token=a%20b");
    const first = transport.invoke("ipc", { channel: "servers:load", args: [] });
    const second = transport.invoke("ipc", { channel: "settings:load", args: [] });
    expect(socket.sent).toEqual([]);
    socket.fire("open");
    expect(socket.sent).toEqual([
      { id: 1, command: "ipc", payload: { channel: "servers:load", args: [] } },
      { id: 2, command: "ipc", payload: { channel: "settings:load", args: [] } },
    ]);
    socket.answer(2, 200, '{"ui":{}}');
    socket.answer(1, 200, "");
    await expect(first).resolves.toBeNull();
    await expect(second).resolves.toEqual({ ui: {} });
  });

  it.each<[number, string, unknown]>([
    [500, '{"code":"failed","message":"x"}', { code: "failed", message: "x" }],
    [404, '"unknown command"', "unknown command"],
    [502, "not json", "not json"],
    [500, "", "HTTP 500"],
  ])("a status %d with %j rejects with %j", async (status, body, rejection) => {
    const { transport, socket } = open();
    socket.fire("open");
    const pending = transport.invoke("ipc", {});
    socket.answer(1, status, body);
    await expect(pending).rejects.toEqual(rejection);
  });

  it("delivers events with their addressee and stops after unsubscribing", () => {
    const { transport, socket } = open();
    const seen: unknown[] = [];
    const off = transport.listen("servers:changed", (payload, target) => seen.push([payload, target])) as () => void;
    socket.fire("message", JSON.stringify({ event: "servers:changed", args: [{ groups: [] }], target: null }));
    socket.fire("message", JSON.stringify({ event: "ssh:data", args: ["s1"], target: "main" }));
    socket.fire("message", JSON.stringify({ event: "servers:changed", args: [], target: "main" }));
    socket.fire("message", "not json");
    off();
    socket.fire("message", JSON.stringify({ event: "servers:changed", args: [1], target: null }));
    expect(seen).toEqual([
      [[{ groups: [] }], null],
      [[], "main"],
    ]);
  });

  it("rejects what is waiting, and what comes later, once the socket closed", async () => {
    const { transport, socket } = open();
    socket.fire("open");
    const pending = transport.invoke("ipc", {});
    socket.fire("close");
    await expect(pending).rejects.toBe("the harness connection closed");
    await expect(transport.invoke("ipc", {})).rejects.toBe("the harness connection closed");
    socket.answer(1, 200, "null");
  });

  it("does not carry byte commands", async () => {
    const { transport } = open();
    await expect(transport.openStream("remote_attach", {})).rejects.toMatch(/not carried/);
    await expect(transport.invokeBytes("remote_send", new Uint8Array([1]), {})).rejects.toMatch(/not carried/);
  });
});
