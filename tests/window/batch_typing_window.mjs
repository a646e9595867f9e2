// The batch view's command field in the real window under a headless X
// server, where users typed fast: targets chosen with production servers
// among them, each command typed with xdotool at 5 and at 30 ms a key into a
// field that already holds an earlier one, then run through the production
// confirmation. The run's audit record holds exactly what was typed.
//
// usage: batch_typing_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir>
//        (under with-display)
import { runWindowTest, typeText, until, xdotool } from "./window_harness.mjs";

// Nothing listens on port 9: every target is skipped before it connects.
const server = (id, environment, groupId) =>
  ({ id, name: id, host: "127.0.0.1", port: 9, username: "ops", authMethod: "agent", environment, ...(groupId ? { groupId } : {}) });
const SERVERS = {
  version: 1,
  groups: [{ id: "g-prod", name: "Production", parentId: null, order: 0 }],
  servers: [server("web1", "prod", "g-prod"), server("web2", "prod", "g-prod"), server("stage", "staging")],
};
const COMMANDS = [
  "sudo systemctl restart nginx && journalctl -u nginx --since '-5 min' | tail -n 40",
  "for s in nginx php-fpm redis; do systemctl is-active $s || echo down:$s; done",
];
// Where the default layout puts them in the 1280x800 window.
const SELECT_VISIBLE = ["408", "177"];
const COMMAND_FIELD = ["940", "118"];

await runWindowTest("batchTyping", async (test) => {
  test.writeData("servers.json", SERVERS);
  test.writeData("settings.json", { ui: { language: "en" }, guard: { notice: 1 } });
  const window = await test.start();
  const click = ([x, y]) => xdotool("mousemove", "--window", window, x, y, "click", "1");
  const starts = () => test.auditEvents().filter((e) => e.event === "batch.start");
  const previews = () => test.diagLines().filter((line) => line.includes("channel=batch:preview ok=true")).length;

  xdotool("key", "ctrl+k");
  typeText("batch");
  xdotool("key", "Return");
  await until("the batch view", () => test.answered("batch:sets"));
  click(SELECT_VISIBLE);
  let runs = 0;
  for (const gap of ["5", "30"]) {
    for (const command of COMMANDS) {
      click(COMMAND_FIELD);
      xdotool("key", "ctrl+a", "BackSpace");
      xdotool("type", "--delay", gap, "--", command);
      const asked = previews();
      // A dialog's backdrop darkens the whole window.
      const surface = test.shot(`typed-${runs}`);
      xdotool("key", "Return");
      await until("the preview before the production question", () => previews() > asked);
      await until("the production question", () => test.shot(`confirm-${runs}`) < surface / 2);
      typeText(String(SERVERS.servers.length));
      xdotool("key", "Return");
      runs += 1;
      await until("the run in the audit log", () => starts().length === runs);
      const sent = starts()[runs - 1].detail.command;
      if (sent !== command) throw new Error(`typed at ${gap} ms a key:\n  ${command}\nran:\n  ${sent}`);
    }
  }
  await test.closeAndEnd();
});
