import { describe, expect, it } from "vitest";
import { cleanPromptLine, parsePromptFolder, promptKey } from "./promptFolder";
import { promptLine } from "../terminal/promptLine";

const HOME = "/home/ann";

describe("prompt folder", () => {
  it.each([
    // [line, path, host, user, root]
    ["ann@web1:~/src$ ", "/home/ann/src", "web1", "ann", false],
    ["ann@web1:~$ ls -l", "/home/ann", "web1", "ann", false],
    ["root@web1:/etc/nginx/# ", "/etc/nginx", "web1", "root", true],
    ["web1:/var/log# ", "/var/log", "web1", null, true],
    ["(venv) ann@web1:/srv/my app$ ", "/srv/my app", "web1", "ann", false],
    ["[ann@db2 ~]$ ", "/home/ann", "db2", "ann", false],
    ["[root@db2 /]# ", "/", "db2", "root", true],
    ["[ann@db2 src]$ ", null, "db2", "ann", false],
    ["ann@web1 ~/src %", "/home/ann/src", "web1", "ann", false],
    ["ann@web1 /var/log>", "/var/log", "web1", "ann", false],
    ["ann@web1 ~/s/project> ", null, "web1", "ann", false],
    ["➜  ~/src git:(main)", "/home/ann/src", null, null, false],
    ["➜  project git:(main)", null, null, null, false],
    ["ann@web1:~other/x$ ", null, "web1", "ann", false],
    // The sign must end a word: "$(" is part of the path, not the prompt's end.
    ["ann@web1:/tmp$(reboot)$ ", "/tmp$(reboot)", "web1", "ann", false],
  ])("%j", (line, path, host, user, root) => {
    expect(parsePromptFolder(line, HOME)).toEqual({ path, host, user, root, windows: false });
  });

  it("reads Windows drive prompts", () => {
    expect(parsePromptFolder("PS C:\\Users\\ann> ", HOME)).toEqual({ path: "/C:/Users/ann", host: null, user: null, root: false, windows: true });
    expect(parsePromptFolder("d:\\>", HOME)?.path).toBe("/D:/");
    expect(parsePromptFolder("C:\\a|b> ", HOME)).toBeNull();
  });

  it.each([
    ["no prompt form", "total 42"],
    ["a bare sign", "$ "],
    ["nothing but white space and controls", "\x1b[0m \u00a0\x07  "],
    ["a sign glued to more text", "ann@web1:~$x"],
  ])("gives nothing for %s", (_name, line) => {
    expect(parsePromptFolder(line, HOME)).toBeNull();
  });

  it("strips what a remote program can hide in the line before reading it", () => {
    // Colours, a title and a folder report, a charset switch and keypad mode around a plain prompt.
    const line = "\x1b]0;evil\x07\x1b(B\x1b=\x1b[01;32mann@web1\x1b[00m:\x1b[01;34m~/src\x1b[00m$ \x1b]7;file://x/etc\x1b\\";
    expect(cleanPromptLine(line)).toBe("ann@web1:~/src$");
    expect(parsePromptFolder(line, HOME)?.path).toBe("/home/ann/src");
    // Control characters inside the folder vanish instead of reaching the path.
    expect(parsePromptFolder("ann@web1:/tmp/a\rb\nc\x7f$ ", HOME)?.path).toBe("/tmp/abc");
    // A home folder that is not absolute never anchors "~".
    expect(parsePromptFolder("ann@web1:~/x$ ", "relative")?.path).toBeNull();
    expect(parsePromptFolder("ann@web1:~$ ", "/")?.path).toBe("/");
  });

  it("keys what a prompt gave, and nothing without a folder", () => {
    expect(promptKey(parsePromptFolder("ann@web1:/a$ ", HOME))).not.toBe(promptKey(parsePromptFolder("ann@web1:/b$ ", HOME)));
    expect(promptKey(parsePromptFolder("[ann@db2 src]$ ", HOME))).toBeNull();
    expect(promptKey(null)).toBeNull();
  });
});

describe("prompt line", () => {
  const buffer = (rows: [string, boolean][], cursorY: number, type: "normal" | "alternate" = "normal") => ({
    type, baseY: 0, cursorY,
    getLine: (y: number) => (rows[y] ? { isWrapped: rows[y]![1], translateToString: (trim?: boolean) => (trim ? rows[y]![0].trimEnd() : rows[y]![0]) } : undefined),
  });

  it("joins the rows a long prompt wraps over, and has none in the alternate screen", () => {
    const rows: [string, boolean][] = [["output   ", false], ["ann@web1:/a/very/lo", false], ["ng/path$ ", true]];
    expect(promptLine(buffer(rows, 2))).toBe("ann@web1:/a/very/long/path$");
    expect(promptLine(buffer(rows, 1))).toBe("ann@web1:/a/very/lo");
    expect(promptLine(buffer(rows, 2, "alternate"))).toBeNull();
  });
});
