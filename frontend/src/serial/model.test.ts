import { setLanguage } from "../i18n";
import {
  describe as describeBlock, errorNotice, findPort, holdsModemCommand, policyBlock, policyLines, portLabel, portPatternMatches, portValue,
  presetOf, quickTitle, readPolicy, readPortList, readSummary, serialSummary, stateNotice, statusLine, validate,
} from "./model";

beforeEach(() => setLanguage("en"));

const ports = readPortList([
  { name: "ttyusb0", path: "/dev/ttyusb0", kind: "usb", vid: 0x0403, pid: 0x6001, serialNumber: "A1", product: "FT232R", manufacturer: "FTDI", byId: ["/dev/serial/by-id/usb-FTDI-A1"], label: "FT232R" },
  { name: "ttyUSB1", path: "/dev/ttyUSB1", kind: "usb", vid: 0x0403, pid: 0x6001, serialNumber: "B2", byId: [], label: "ttyUSB1", driver: "ftdi_sio" },
  { name: "ttyS0", path: "/dev/ttyS0", kind: "builtin", byId: [], label: "Serial Port", driver: "port" },
  { path: "" },
  "junk",
]);

describe("serial model", () => {
  it("summarises and reads summaries back", () => {
    expect(serialSummary({ baud: 300, dataBits: 7, parity: "mark", stopBits: 2 })).toBe("300 7M2");
    expect(readSummary("COM3 · 300 7M2")).toEqual({ baud: 300, dataBits: 7, parity: "mark", stopBits: 2 });
    for (const bad of ["9600 9N1", "9600 8X1", "9600 8N3", "9600 8N1 "]) expect(readSummary(bad)).toBeNull();
  });

  it("titles show by-id paths by their last part", () => {
    expect(quickTitle("/dev/serial/by-id/usb-FTDI-A1", 9600)).toBe("usb-FTDI-A1 (9600)");
    expect(quickTitle("COM3", 115200)).toBe("COM3 (115200)");
    expect(describeBlock({ port: "" }, { baud: 19200 })).toBe("No port set · 19200 8N1");
  });

  it.each([
    [{ port: " " }, true, ["port:Select or enter a port."]],
    [{ port: "COM 3" }, true, ["port:A port name can't contain spaces."]],
    [{ port: "a\0b", baud: 49 }, true, ["port:A port name can't contain spaces.", "baud:The baud rate must be a whole number from 50 to 4000000."]],
    [{ port: "COM3", baud: 9600.5, breakMs: 5 }, true, ["baud:The baud rate must be a whole number from 50 to 4000000."]],
    [{ port: "COM3", breakMs: 5, charDelayMs: 1001, lineDelayMs: 10001 }, false,
      ["breakMs:The Break length must be 10 to 5000 ms.", "charDelayMs:The character delay must be 0 to 1000 ms.", "lineDelayMs:The line delay must be 0 to 10000 ms."]],
    [{ port: "COM3", baud: 4000000, breakMs: 10 }, false, []],
  ])("validates %j", (block, onlyPortAndBaud, expected) => {
    expect(validate(block, onlyPortAndBaud).map((p) => `${p.field}:${p.message}`)).toEqual(expected);
  });

  it("labels listed ports with their kind and the extras the label lacks", () => {
    expect(ports).toHaveLength(3);
    expect(portValue(ports[0]!)).toBe("/dev/serial/by-id/usb-FTDI-A1");
    expect(portValue(ports[1]!)).toBe("/dev/ttyUSB1");
    expect(portLabel(ports[0]!)).toBe("ttyusb0 — FT232R (FTDI, A1)");
    expect(portLabel(ports[1]!)).toBe("ttyUSB1 — USB serial (ftdi_sio) (B2)");
    expect(portLabel(ports[2]!)).toBe("ttyS0 — Built-in port");
    setLanguage("ko");
    expect(portLabel(ports[2]!)).toBe("ttyS0 — 내장 포트");
  });

  it("finds a block's port by name case-blind, by alternative path, and by a USB match only when it is unambiguous", () => {
    expect(findPort({ port: "\\\\.\\TTYUSB0" }, ports)?.path).toBe("/dev/ttyusb0");
    expect(findPort({ port: "/dev/serial/by-id/usb-FTDI-A1" }, ports)?.path).toBe("/dev/ttyusb0");
    expect(findPort({ port: "/dev/gone", match: { vid: 0x0403, pid: 0x6001 } }, ports)).toBeNull();
    expect(findPort({ port: "/dev/gone", match: { vid: 0x0403, pid: 0x6001, serialNumber: "B2" } }, ports)?.path).toBe("/dev/ttyUSB1");
    expect(findPort({ port: "/dev/gone" }, ports)).toBeNull();
  });

  it("recognises presets by their five values", () => {
    expect(presetOf({ baud: 115200, dataBits: 8, parity: "none", stopBits: 1, flow: "none" })).toBe("arduino");
    expect(presetOf({ baud: 9600, dataBits: 8, parity: "none", stopBits: 1, flow: "rtscts" })).toBeNull();
  });

  it.each([
    ["waiting, always", { state: "waiting" }, "always", "/dev/ttyS0", "The port closed. It reopens automatically"],
    ["waiting, COM port", { state: "waiting" }, "onReplug", "COM3", "The USB device was removed. It reopens automatically when you plug it in again"],
    ["waiting, built-in", { state: "waiting" }, undefined, "/dev/ttyS0", "The port disappeared. It reopens automatically when it reappears"],
    ["unplugged, off", { state: "closed", reason: "unplugged" }, "off", "/dev/ttyUSB0", "The USB device was removed"],
    ["closed by user", { state: "closed", reason: "user" }, "off", "", null],
    ["open", { state: "open" }, "off", "", null],
    ["policy", { state: "closed", reason: "policy" }, "off", "", "The port was closed by admin policy"],
    ["error", { state: "closed", reason: "error", error: { code: "busy", message: "Port busy" } }, "off", "", "Port busy"],
    ["other", { state: "closed", reason: "eof" }, "off", "", "The port closed"],
  ])("state notice: %s", (_name, state, mode, port, expected) => {
    expect(stateNotice(state, mode, port)).toBe(expected);
  });

  it("builds error notices; a permission error carries a safe group in its command", () => {
    const p = errorNotice({ code: "permission", message: "denied", group: "uucp" }, "/dev/ttyUSB0");
    expect(p).toMatchObject({ title: "No permission for the serial port", command: "sudo usermod -aG uucp $USER", dialog: true });
    expect(p.body.endsWith("\nPort: /dev/ttyUSB0")).toBe(true);
    expect(errorNotice({ code: "permission", group: "x; rm -rf /" }, "COM3")).toMatchObject({ command: "sudo usermod -aG dialout $USER", dialog: false });
    expect(errorNotice({ code: "notFound", message: "" }, "").body).toBe("The port was not found. Check that the device is plugged in.");
    expect(errorNotice({ code: "io", message: "EIO" }, "")).toMatchObject({ title: "Couldn't open the port", body: "EIO" });
  });

  it("spots modem commands at a line start", () => {
    for (const yes of ["AT", "AT+CGMI?", "ok\r\nAT^SYSINFO\r", "\nAT&F=1"]) expect(holdsModemCommand(yes)).toBe(true);
    for (const no of ["CAT", "AT!", "hello"]) expect(holdsModemCommand(no)).toBe(false);
  });

  it("joins the status line from the live row", () => {
    const row = { sessionId: "s", serverId: null, title: "", port: "/dev/serial/by-id/usb-X", summary: "9600 8N1", state: "waiting", dtr: true, rxBytes: 10, txBytes: 2, owner: null, orphanOf: null };
    expect(statusLine(row, (n) => `${n} B`)).toBe("usb-X 9600 8N1 · DTR · Received 10 B Sent 2 B · Waiting to connect");
    expect(statusLine({ ...row, dtr: false, state: "open" }, (n) => `${n} B`)).toBe("usb-X 9600 8N1 · Signal lines off · Received 10 B Sent 2 B");
  });

  it("reads the policy and blocks by the first rule that applies", () => {
    const p = readPolicy({ serial: { allowedPorts: ["/dev/ttyUSB*", "COM[0-9]", "/dev/x[", 7], maxBaud: 115200, forceTimestamps: true } });
    expect(policyLines(p)).toEqual([
      "Only these ports can be opened: /dev/ttyUSB*, COM[0-9], /dev/x[", "The baud rate can be 115200 or lower.", "Timestamps are always added to the log.",
    ]);
    expect(policyBlock(p, " /dev/ttyusb3 ", 9600)).toBeNull();
    expect(policyBlock(p, "/dev/x[", 9600)).toBeNull();
    expect(policyBlock(p, "COM12", 9600)).toBe("Admin policy does not allow this port.");
    expect(policyBlock(p, "COM1", 230400)).toBe("Admin policy does not allow a baud rate above 115200.");
    expect(policyBlock(readPolicy({ serial: { allow: false } }), "COM1", 9600)).toBe("Admin policy blocks serial connections.");
    expect(readPolicy({ serial: "off" })).toEqual({ allow: true, forceTextLog: false, forceTimestamps: false });
    expect(portPatternMatches("tty?", "ttyS")).toBe(true);
    expect(portPatternMatches("a.b", "axb")).toBe(false);
  });
});
