// A VNC desktop in the real window under a headless X server: the program
// opens a catalogue server from the palette against a loopback Xvnc, the
// server's screen shows in the window, a click and typed keys reach the
// server, and closing the tab ends the session. The server's screen is one
// xterm in a colour the program's theme never paints, whose shell writes
// the typed line to a file; the rest is read from the audit and diagnostic
// logs.
//
// usage: remote_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir>
//        (under with-display)
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { accepting, freePort } from "../../frontend/browser-tests/sshTools.mjs";
import { spawnPeer } from "../../frontend/browser-tests/peerTools.mjs";
import { DANGER, runWindowTest, until, xdotool } from "./window_harness.mjs";

// The server's desktop, smaller than the window so that it shows unscaled or scaled down.
const DESKTOP = "800x600";
// The xterm's background; nothing in the default theme has it.
const PAINT = "c83cb4";

/** A display number free on this machine, from `from` on. */
function freeDisplay(from) {
  for (let n = from; n < from + 200; ++n)
    if (!existsSync(`/tmp/.X${n}-lock`) && !existsSync(`/tmp/.X11-unix/X${n}`)) return n;
  throw new Error("no free X display number");
}

const serverPointer = (display) => {
  const done = spawnSync("xdotool", ["getmouselocation"], { encoding: "utf8", env: { ...process.env, DISPLAY: display } });
  return done.status === 0 ? done.stdout.trim() : "";
};

await runWindowTest("remote", async (test, cleanup) => {
  const typed = join(test.scratch, "typed");
  let xvnc = null;
  let xterm = null;
  cleanup(async () => {
    if (xvnc && xvnc.exitCode === null) {
      const gone = new Promise((resolve) => xvnc.once("exit", resolve));
      xvnc.kill("SIGTERM");
      await gone;
    }
  });
  cleanup(() => xterm?.kill("SIGKILL"));
  const port = await freePort();
  const number = freeDisplay(70);
  const display = `:${number}`;
  xvnc = spawnPeer(
    "Xvnc",
    [display, "-rfbport", String(port), "-interface", "127.0.0.1", "-nolisten", "tcp", "-geometry", DESKTOP, "-depth", "24",
      "-SecurityTypes", "None", "-AlwaysShared"],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  const xvncLog = [];
  xvnc.stderr.on("data", (chunk) => xvncLog.push(chunk));
  await until("Xvnc listens", async () => {
    if (xvnc.exitCode !== null) throw new Error(`Xvnc ended: ${Buffer.concat(xvncLog)}`);
    return existsSync(`/tmp/.X11-unix/X${number}`) && (await accepting(port));
  });
  // Larger than the desktop, so that every point of the screen is the xterm and takes the keys.
  xterm = spawn(
    "xterm",
    ["-bg", `#${PAINT}`, "-fg", "#ffffff", "-geometry", "200x80+0+0", "-e", "sh", "-c", `read line; printf '%s' "$line" > '${typed}'; sleep 600`],
    { env: { ...process.env, DISPLAY: display }, stdio: "ignore" },
  );
  const serverPointerAtStart = await until("the xterm on the server", () => {
    const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(xterm.pid)], {
      encoding: "utf8",
      env: { ...process.env, DISPLAY: display },
    });
    return found.status === 0 ? serverPointer(display) : null;
  });

  test.writeData("servers.json", { version: 1, groups: [], servers: [{ id: "s-vnc", name: "lab-vnc", host: "127.0.0.1", port, protocol: "vnc" }] });
  test.writeData("settings.json", { ui: { language: "en" } });
  const window = await test.start();

  xdotool("key", "ctrl+k");
  xdotool("type", "--delay", "20", "--", "lab-vnc");
  xdotool("key", "Return");
  await until("the connected session", () => test.audited("remote.connect.ok"));
  // Most of the server's screen lands in the window, scaled or not.
  await until("the server's screen in the window", () => test.pixels("screen", PAINT) > 100_000);

  // A click on the screen moves the server's pointer and gives the screen the keyboard.
  const geometry = xdotool("getwindowgeometry", "--shell", window);
  const size = Object.fromEntries(geometry.split("\n").map((l) => l.split("=")));
  xdotool("mousemove", "--window", window, String(Math.round(Number(size.WIDTH) * 0.6)), String(Math.round(Number(size.HEIGHT) * 0.55)), "click", "1");
  await until("the server sees the pointer", () => serverPointer(display) !== serverPointerAtStart);
  xdotool("type", "--delay", "30", "--", "typed-42");
  xdotool("key", "Return");
  await until("the typed line on the server", () => existsSync(typed) && readFileSync(typed, "utf8") === "typed-42");
  test.pixels("typed", PAINT);

  // Closing the tab of a live connection may ask first, on its red close button.
  xdotool("key", "ctrl+shift+w");
  await until("the session's end", async () => {
    if (test.audited("remote.disconnect")) return true;
    if (test.pixels("close", DANGER) > 1000) xdotool("key", "Return");
    return false;
  });
  await until("the server's screen leaves the window", () => test.pixels("closed", PAINT) < 1000);

  await test.closeAndEnd();
});
