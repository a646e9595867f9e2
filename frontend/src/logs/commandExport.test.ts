import { describe, expect, it } from "vitest";
import type { CommandItem } from "./commandExtract";
import { commandsCsv, commandsText, exportFileName } from "./commandExport";

const start = new Date(2024, 0, 5, 9, 30, 0).getTime();
const item = (t: number, text: string, extra: Partial<CommandItem> = {}): CommandItem => ({ t, text, method: "input", kind: "command", ...extra });

describe("command export", () => {
  it("writes CSV with a byte order mark, CR LF rows, quoted fields and inert formulas", () => {
    const csv = commandsCsv([item(5, "=HYPERLINK(1)"), item(3725, "echo a,b", { exit: 2 }), item(7, 'say "hi"\nthere', { kind: "answer" })], {
      startedAt: start, serverName: "web", host: "10.0.0.1", headers: ["Time", "Elapsed", "Command", "Exit code", "Server", "Host"],
    });
    expect(csv).toBe(
      "\ufeffTime,Elapsed,Command,Exit code,Server,Host\r\n"
      + "2024-01-05 09:30:05,00:00:05,'=HYPERLINK(1),,web,10.0.0.1\r\n"
      + '2024-01-05 10:32:05,01:02:05,"echo a,b",2,web,10.0.0.1\r\n'
      + '2024-01-05 09:30:07,00:00:07,"say ""hi""\nthere",,web,10.0.0.1\r\n',
    );
  });

  it("writes text lines with line breaks shown as arrows, and nothing for no items", () => {
    expect(commandsText([item(1.5, "for x in 1\n  do echo")], start)).toBe("09:30:01\tfor x in 1 \u21b5 do echo\n");
    expect(commandsText([], start)).toBe("");
  });

  it.each([["web/01 prod", "web_01_prod_20240105-093000_commands.csv"], ["::", "server_20240105-093000_commands.csv"]])(
    "suggests a file name for %j", (name, file) => expect(exportFileName(name, start, "csv")).toBe(file),
  );
});
