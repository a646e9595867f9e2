import {
  cleanNoticeText, CommandTracker, folderFromOsc7, NotificationAssembler, OSC99_OPEN_MAX, parseOsc52, parseOsc777, parseOsc9,
} from "./osc";

const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));

describe("notification text", () => {
  it("turns control and invisible characters into single spaces and cuts to 1000 code points", () => {
    expect(cleanNoticeText("\x1b[31mbuild\u200b\u202e done\t\n ")).toBe("[31mbuild done");
    const long = cleanNoticeText("😀".repeat(1200));
    expect(Array.from(long)).toHaveLength(1000);
  });
});

describe("folder reports", () => {
  it.each([
    ["file://host/home/me/my%20dir", "/home/me/my dir"],
    ["file:///tmp", "/tmp"],
    ["file://host/bad%E0%A4", null],
    ["http://host/x", null],
  ])("OSC 7 %j gives %j", (payload, folder) => {
    expect(folderFromOsc7(payload)).toBe(folder);
  });

  it("reads OSC 9;9 drive paths, ignores numbered reports and notifies otherwise", () => {
    expect(parseOsc9("9;C:\\Users\\me\\")).toEqual({ folder: "/C:/Users/me" });
    expect(parseOsc9('9;"d:\\work"')).toEqual({ folder: "/D:/work" });
    expect(parseOsc9("4;1;50")).toBeNull();
    expect(parseOsc9("build finished")).toEqual({ notice: { kind: "osc9", text: "build finished" } });
    expect(parseOsc9("\x07 ")).toBeNull();
  });
});

describe("OSC 777", () => {
  it("joins title and body and keeps an empty notify", () => {
    expect(parseOsc777("notify;Build;done;ok")).toEqual({ kind: "osc777", text: "Build — done;ok" });
    expect(parseOsc777("notify;;")).toEqual({ kind: "osc777", text: "" });
    expect(parseOsc777("other;x;y")).toBeNull();
  });
});

describe("OSC 99", () => {
  it("assembles chunks into one notice", () => {
    const a = new NotificationAssembler();
    expect(a.feed("i=1:d=0;Title")).toBeNull();
    expect(a.feed(`i=1:d=0:p=body:e=1;${b64("Body ✓")}`)).toBeNull();
    expect(a.feed("i=1:d=1;")).toEqual({ kind: "osc99", text: "Title — Body ✓" });
    expect(a.feed("i=1;")).toBeNull();
  });

  it("drops a notification whose base64 is bad, bounds parts, and keeps at most 8 open", () => {
    const a = new NotificationAssembler();
    a.feed("i=x:d=0;kept");
    expect(a.feed("i=x:e=1;not*base64")).toBeNull();
    expect(a.feed("i=x;")).toBeNull();

    a.feed("i=big:d=0;" + "a".repeat(4096));
    expect(a.feed("i=big;more")).toEqual({ kind: "osc99", text: "a".repeat(1000) });

    a.feed("i=first:d=0;first");
    for (let i = 0; i < OSC99_OPEN_MAX; i++) a.feed(`i=n${i}:d=0;t`);
    expect(a.feed("i=first;")).toBeNull();
  });
});

describe("OSC 133 command timing", () => {
  it.each([
    ["D;0", 45, "longdone"],
    ["D;2", 45, "longfail"],
    ["D", 45, "longdone"],
    ["D;0", 29, null],
  ])("%j after %is with threshold 30 gives %j", (end, seconds, kind) => {
    let now = 0;
    const t = new CommandTracker(() => now);
    t.feed("C", 30);
    expect(t.running).toBe(true);
    now = seconds * 1000;
    expect(t.feed(end, 30)?.kind ?? null).toBe(kind);
    expect(t.running).toBe(false);
  });

  it("gives nothing without a start marker, after a prompt marker, or with the threshold off", () => {
    let now = 0;
    const t = new CommandTracker(() => now);
    expect(t.feed("D;1", 30)).toBeNull();
    t.feed("C", 30);
    t.feed("A", 30);
    now = 99_000;
    expect(t.feed("D;1", 30)).toBeNull();
    t.feed("C", 0);
    now = 999_000;
    expect(t.feed("D;1", 0)).toBeNull();
  });
});

describe("OSC 52", () => {
  it("decodes writes and ignores reads, malformed and oversized requests", () => {
    expect(parseOsc52(`c;${b64("héllo")}`)).toEqual({ text: "héllo", bytes: 6 });
    expect(parseOsc52("c;?")).toBeNull();
    expect(parseOsc52("c;abcde")).toBeNull();
    expect(parseOsc52("c;ab$d")).toBeNull();
    expect(parseOsc52("noseparator")).toBeNull();
    expect(parseOsc52(`c;${"A".repeat(2_000_000)}`)).toBeNull();
  });
});
