import { FrameReader, windowTransport } from "./transport";

describe("window transport", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  function stubFetch(status: number, body: string | Uint8Array) {
    const calls: { url: string; init: RequestInit }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      return new Response(body as BodyInit, { status });
    });
    return calls;
  }

  it("posts a command's JSON body to /__cmd/<name> and reads the JSON answer", async () => {
    const calls = stubFetch(200, '{"groups":[]}');
    await expect(windowTransport().invoke("ipc", { channel: "servers:load", args: [] })).resolves.toEqual({ groups: [] });
    expect(calls[0]!.url).toBe("/__cmd/ipc");
    expect(calls[0]!.init.method).toBe("POST");
    expect(JSON.parse(calls[0]!.init.body as string)).toEqual({ channel: "servers:load", args: [] });
  });

  it.each<[number, string, "resolves" | "rejects", unknown]>([
    [200, "", "resolves", null],
    [500, '{"code":"failed","message":"x"}', "rejects", { code: "failed", message: "x" }],
    [400, '"plain text error"', "rejects", "plain text error"],
    [502, "not json", "rejects", "not json"],
    [500, "", "rejects", "HTTP 500"],
  ])("answer %d %j %s with %j", async (status, body, outcome, value) => {
    stubFetch(status, body);
    const promise = windowTransport().invoke("ipc", {});
    if (outcome === "resolves") await expect(promise).resolves.toEqual(value);
    else await expect(promise).rejects.toEqual(value);
  });

  it("sends raw input with the session header", async () => {
    const calls = stubFetch(200, "null");
    await windowTransport().invokeBytes("remote_send", new Uint8Array([1, 2]), { "x-remote-session": "s1" });
    expect(calls[0]!.url).toBe("/__cmd/remote_send");
    expect((calls[0]!.init.headers as Record<string, string>)["x-remote-session"]).toBe("s1");
  });

  it("rejects a stream request with the error the back end answered", async () => {
    stubFetch(404, '{"code":"failed","message":"Session not found."}');
    await expect(windowTransport().openStream("remote_attach", { sessionId: "x" })).rejects.toEqual({ code: "failed", message: "Session not found." });
  });

  it("delivers events from the page's entry point to the listeners of that name", () => {
    const transport = windowTransport();
    const seen: unknown[] = [];
    const off = transport.listen("servers:changed", (payload, target) => seen.push([payload, target])) as () => void;
    window.__varnhelm_event!("servers:changed", [{ groups: [] }]);
    window.__varnhelm_event!("ssh:data", ["s1", "x"], "main");
    window.__varnhelm_event!("servers:changed", undefined, "w-00000001");
    off();
    window.__varnhelm_event!("servers:changed", [1]);
    expect(seen).toEqual([[[{ groups: [] }], null], [[], "w-00000001"]]);
  });
});

describe("frame reader", () => {
  // Messages whose bytes tell their index and position, so that a shifted or overwritten byte shows.
  const sizes = [0, 3, 70_000, 5, 300_000, 1, 4];
  const body = (n: number, size: number) => Uint8Array.from({ length: size }, (_, i) => (n * 31 + i) & 0xff);
  function stream(): Uint8Array {
    const total = sizes.reduce((sum, size) => sum + 4 + size, 0);
    const out = new Uint8Array(total);
    let at = 0;
    sizes.forEach((size, n) => {
      new DataView(out.buffer).setUint32(at, size);
      out.set(body(n, size), at + 4);
      at += 4 + size;
    });
    return out;
  }

  it.each([1, 2, 7, 8192, 65_536, 1 << 20])("gives each message whole and intact from reads of %i bytes", (read) => {
    const bytes = stream();
    const reader = new FrameReader();
    const got: Uint8Array[] = [];
    for (let at = 0; at < bytes.length; at += read) got.push(...reader.push(bytes.subarray(at, at + read)));
    // Checked only at the end: a message handed out early must not change while later reads go into the buffer.
    expect(got.map((m) => m.length)).toEqual(sizes);
    got.forEach((m, n) => expect(m).toEqual(body(n, sizes[n]!)));
  });

  it("keeps a partial message across reads that also end others", () => {
    const bytes = stream();
    const reader = new FrameReader();
    // The first read ends inside the length prefix of the third message.
    expect(reader.push(bytes.subarray(0, 4 + 7 + 2)).map((m) => m.length)).toEqual([0, 3]);
    expect(reader.push(bytes.subarray(13, 13 + 70_002)).map((m) => m.length)).toEqual([70_000]);
    expect(reader.push(bytes.subarray(13 + 70_002)).map((m) => m.length)).toEqual([5, 300_000, 1, 4]);
  });
});
