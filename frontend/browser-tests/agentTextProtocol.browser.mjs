// The AI agent with a profile on the text protocol, over a real OpenSSH
// session and a scripted model, in English and Korean: a tool call written
// as a fenced block shows as its step card and never as the block's text,
// and a block the model was still writing when the run was stopped is gone.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import { canRunSshd } from "./sshTools.mjs";
import { agentSuite } from "./agentTools.mjs";

const TEST = { timeout: 120_000 };
const LANGUAGES = [{ language: "en", readFile: "Read file" }, { language: "ko", readFile: "파일 읽기" }];

for (const L of LANGUAGES) {
  describe(`text-protocol run (${L.language})`, { skip: !canRunSshd() && "running sshd needs root" }, () => {
    const suite = agentSuite({ language: L.language, tools: "text", noticeRead: true, environment: "dev", files: { "name.txt": "box-name\n" } });

    test("a fenced call is a step card, and a half-written one goes at a stop", TEST, async (t) => {
      const block = (json) => "```varnhelm-action\n" + json + "\n```\n";
      const { panel, card, errors } = await suite.run(t, "read the name", [
        { pieces: ["Reading the name file.\n", block(`{"tool": "read_file", "args": {"path": "${suite.folder}/name.txt"}}`)] },
        { hold: true, first: "Next I check the service.\n```varnhelm-action\n{\"tool\": \"run_comm" },
      ], { write: false });
      const timeline = panel.locator(".agent-timeline");
      await timeline.getByText("Reading the name file.").waitFor();
      await timeline.locator(".agent-step-line").filter({ hasText: L.readFile }).first().waitFor();
      assert.doesNotMatch(await timeline.textContent(), /varnhelm-action|"tool"/);
      await card.locator("button[data-approve]:not([disabled])").click();
      // The second answer stays open mid-block until the stop.
      const asked = () => suite.peer.requests.filter((r) => r.method === "POST" && r.url.endsWith("/chat/completions")).length;
      await expectSoon(asked, 2, "the model was asked again after the read");
      await suite.stop(panel);
      await timeline.getByText("Next I check the service.").waitFor();
      await expectSoon(async () => /varnhelm-action|"tool"|run_comm/.test(await timeline.textContent()), false, "no protocol text after the stop");
      assert.match(await timeline.textContent(), /Next I check the service\./);
      assert.deepEqual(errors, []);
    });
  });
}
