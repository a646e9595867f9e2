import { describe, expect, it } from "vitest";
import { parseCast } from "./cast";
import { extractCommands, ExtractionCancelled } from "./commandExtract";
import { maskCommandSecrets, matchPrompt } from "./commandPatterns";

type Ev = [number, string, string];
const recording = (events: Ev[], width = 80, height = 24) =>
  parseCast([JSON.stringify({ version: 2, width, height }), ...events.map((e) => JSON.stringify(e))].join("\n"));
const texts = async (events: Ev[]) => (await extractCommands(recording(events))).items.map((i) => i.text);

describe("prompt shapes", () => {
  it.each([
    ["user@web01:~$ ls -la", "ls -la", "web01"],
    ["[root@db1 tmp]# df -h", "df -h", "db1"],
    ["PS C:\\Users> dir", "dir", undefined],
    ["C:\\>ver", "ver", undefined],
    ["~/src% make", "make", undefined],
    ["(venv) me@box:/srv$ python x.py", "python x.py", "box"],
    ["(reverse-i-search)`ss': ssh web01", "ssh web01", undefined],
  ])("%j gives %j", (line, command, host) => {
    expect(matchPrompt(line)).toEqual(host ? { command, host } : { command });
  });

  it("does not take plain output lines", () => {
    expect(matchPrompt("total 48")).toBeNull();
    expect(matchPrompt("drwxr-xr-x 2 root root 4096 .")).toBeNull();
  });
});

describe("masking", () => {
  it.each([
    ["mysql -u root -psecret db", "mysql -u root -p\u2022\u2022\u2022\u2022 db"],
    ["tool --password=hunter2 --user x", "tool --password=\u2022\u2022\u2022\u2022 --user x"],
    ["tool --token abc123", "tool --token \u2022\u2022\u2022\u2022"],
    ["tool --token --verbose", "tool --token --verbose"],
    ["DB_PASSWORD='a b' run", "DB_PASSWORD=\u2022\u2022\u2022\u2022 run"],
    ["curl -H 'Authorization: Bearer xyz' https://u:pw@h/x", "curl -H 'Authorization: Bearer \u2022\u2022\u2022\u2022' https://u:\u2022\u2022\u2022\u2022@h/x"],
    ["ls -p", "ls -p"],
  ])("%j", (command, masked) => expect(maskCommandSecrets(command)).toBe(masked));
});

describe("command extraction", () => {
  it("takes commands after prompts when nothing else is recorded", async () => {
    const result = await extractCommands(recording([
      [0.5, "o", "user@web01:~$ ls -la\r\n"],
      [0.6, "o", "total 0\r\n"],
      [1, "o", "[root@db1 tmp]# df -h\r\n"],
      [2, "o", "user@web01:~$ "],
    ]));
    expect(result.method).toBe("prompt");
    expect(result.items).toEqual([
      { t: 0.5, text: "ls -la", method: "prompt", kind: "command" },
      { t: 1, text: "df -h", method: "prompt", kind: "command", hostDiffers: true },
    ]);
  });

  it("uses shell integration marks with their exit codes even when input was recorded", async () => {
    const mark = (c: string) => `\x1b]133;${c}\x07`;
    const result = await extractCommands(recording([
      [0, "o", `${mark("A")}me@h1:~$ ${mark("B")}`],
      [1, "i", "false\r"],
      [1.1, "o", `false\r\n${mark("C")}`],
      [1.2, "o", `${mark("D;1")}${mark("A")}me@h1:~$ ${mark("B")}`],
      [2, "o", `echo ok\r\n${mark("C")}ok\r\n${mark("D;0")}`],
      [3, "o", `${mark("A")}[sudo] password for me: ${mark("B")}\r\n${mark("C")}`],
    ]));
    expect(result.method).toBe("osc133");
    expect(result.items.map((i) => [i.text, i.exit])).toEqual([["false", 1], ["echo ok", 0]]);
  });

  it("takes typed lines at prompts, answers elsewhere, and never what follows a secret prompt", async () => {
    const result = await extractCommands(recording([
      [0, "o", "me@h:~$ "],
      [1, "i", "sudo ls\r"],
      [1.1, "o", "sudo ls\r\n[sudo] password for me: "],
      [2, "i", "hunter2\r"],
      [2.1, "o", "\r\nContinue? (y/n) "],
      [3, "i", "y\r"],
      [3.1, "o", "y\r\nme@h:~$ "],
      [4, "i", "echo [redacted-input]\r"],
      [4.1, "o", "echo x\r\nme@h:~$ "],
    ]));
    expect(result.method).toBe("input");
    expect(result.items.map((i) => [i.text, i.kind])).toEqual([["sudo ls", "command"], ["y", "answer"]]);
  });

  it("joins a command continued after a '> ' prompt", async () => {
    expect(await texts([
      [0, "o", "me@h:~$ "],
      [1, "i", "echo 'a\r"],
      [1.1, "o", "echo 'a\r\n> "],
      [2, "i", "b'\r"],
      [2.1, "o", "b'\r\na\r\nb\r\nme@h:~$ "],
    ])).toEqual(["echo 'a\nb'"]);
  });

  it("lists nothing typed inside a full-screen program and notes a multiplexer", async () => {
    const result = await extractCommands(recording([
      [0, "o", "me@h:~$ "],
      [1, "i", "tmux\r"],
      [1.1, "o", "tmux\r\n\x1b[?1049h\x1b[24;1H[0] 0:bash*\x1b[1;1Hme@h:~$ "],
      [2, "i", "top\r"],
      [2.1, "o", "top\r\n"],
    ]));
    expect(result.items.map((i) => i.text)).toEqual(["tmux"]);
    expect(result.tmux).toBe(true);
  });

  it("stops at a pause when cancelled", async () => {
    const many: Ev[] = Array.from({ length: 6000 }, (_, i) => [i / 100, "o", "x"] as Ev);
    await expect(extractCommands(recording(many), { cancelled: () => true })).rejects.toBeInstanceOf(ExtractionCancelled);
  });
});
