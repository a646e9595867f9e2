// Peers and steps of the AI assistant's browser tests: the fake provider
// program (one scripted answer in the dialect its path names), a scripted
// peer of our own for answers the program does not give (error statuses,
// a stream held open until the client goes), the settings of a workspace
// with AI on and one provider, and the panel's common steps.
import { createServer } from "node:http";
import { createInterface } from "node:readline";
import { expectSoon } from "./harness.mjs";
import { spawnPeer } from "./peerTools.mjs";

const START_LIMIT_MS = 30_000;

/** The fake provider program on a free loopback port, answering every chat request with `pieces` and every model list with `models`. */
export async function startFakeProvider(pieces, { models = [] } = {}) {
  const program = process.env.VARNHELM_FAKE_PROVIDER;
  if (!program) throw new Error("VARNHELM_FAKE_PROVIDER names no fake provider program");
  const args = models.length > 0 ? ["--models", models.join(","), ...pieces] : pieces;
  const child = spawnPeer(program, args, { stdio: ["pipe", "pipe", "inherit"] });
  const orphan = () => child.kill("SIGKILL");
  process.once("exit", orphan);
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const port = await new Promise((resolve, reject) => {
    const limit = setTimeout(() => reject(new Error("the fake provider did not start")), START_LIMIT_MS);
    child.once("exit", (code) => reject(new Error(`the fake provider ended (code ${code})`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      const found = /^port (\d+)$/.exec(line);
      if (found) {
        clearTimeout(limit);
        resolve(Number(found[1]));
      }
    });
  });
  return {
    port,
    baseUrl: `http://127.0.0.1:${port}/v1`,
    async stop() {
      child.stdin.end();
      await exited;
      process.off("exit", orphan);
    },
  };
}

/** One OpenAI-style streamed chunk of text, as server-sent event data. */
export function chunk(text) {
  return `data: ${JSON.stringify({ id: "c1", object: "chat.completion.chunk", choices: [{ index: 0, delta: { content: text }, finish_reason: null }] })}\n\n`;
}

/** The end of an OpenAI-style stream. */
export function streamEnd() {
  const stop = { id: "c1", object: "chat.completion.chunk", choices: [{ index: 0, delta: {}, finish_reason: "stop" }] };
  const usage = { id: "c1", object: "chat.completion.chunk", choices: [], usage: { prompt_tokens: 10, completion_tokens: 2 } };
  return `data: ${JSON.stringify(stop)}\n\ndata: ${JSON.stringify(usage)}\n\ndata: [DONE]\n\n`;
}

/** An OpenAI-style streamed answer that calls the tools `calls` ([{name, args}]) after the text `pieces`. */
let callCount = 0;
export function toolCallStream(calls, pieces = []) {
  const frame = (delta, finish = null) =>
    `data: ${JSON.stringify({ id: "c1", object: "chat.completion.chunk", choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
  const opened = calls.map((c, i) => frame({ tool_calls: [{ index: i, id: `call_${(callCount += 1)}`, type: "function", function: { name: c.name, arguments: "" } }] }));
  const args = calls.map((c, i) => frame({ tool_calls: [{ index: i, function: { arguments: JSON.stringify(c.args ?? {}) } }] }));
  const usage = { id: "c1", object: "chat.completion.chunk", choices: [], usage: { prompt_tokens: 10, completion_tokens: 2 } };
  return pieces.map(chunk).join("") + opened.join("") + args.join("") + frame({}, "tool_calls")
    + `data: ${JSON.stringify(usage)}\n\ndata: [DONE]\n\n`;
}

/**
 * An OpenAI-compatible peer whose next chat answers are scripted: each of
 * `queue` (push more with `next(step)`) is {status, headers, body} for an
 * error, {pieces} for a whole streamed answer, {calls, pieces} for an answer
 * that calls tools (see toolCallStream), or {hold: true, first} for a
 * stream that sends `first` and stays open until the client closes it. With nothing queued it streams `fallback`.
 * `closed` counts held streams the client ended.
 */
export async function startScriptedPeer({ fallback = ["Done."] } = {}) {
  const queue = [];
  const requests = [];
  let closed = 0;
  const closeWaiters = new Set();
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => { body += c; });
    req.on("end", () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (req.method === "GET" && req.url.endsWith("/models")) {
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ object: "list", data: [{ id: "m-one", object: "model" }] }));
        return;
      }
      const step = queue.shift();
      if (step && step.status !== undefined) {
        res.writeHead(step.status, { "Content-Type": "application/json", ...(step.headers ?? {}) });
        res.end(step.body ?? "{}");
        return;
      }
      res.writeHead(200, { "Content-Type": "text/event-stream", Connection: "close" });
      if (step?.hold) {
        res.write(chunk(step.first));
        res.on("close", () => {
          closed += 1;
          for (const w of [...closeWaiters]) w();
        });
        return;
      }
      if (step?.calls) {
        res.end(toolCallStream(step.calls, step.pieces));
        return;
      }
      res.end((step?.pieces ?? fallback).map(chunk).join("") + streamEnd());
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    port,
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    next: (step) => queue.push(step),
    closed: () => closed,
    async stop() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

export const PROFILE_ID = "p_fake0001";

/** The "ai" settings of a workspace with AI on and one OpenAI-compatible provider at `baseUrl`. */
export function aiSettings(baseUrl, extra = {}) {
  return {
    enabled: true,
    defaultProfileId: PROFILE_ID,
    profiles: [{ id: PROFILE_ID, name: "Fake", provider: "openaiCompatible", baseUrl, model: "m-test" }],
    ...extra,
  };
}

/** Opens the AI sidebar from the rail. */
export async function openPanel(page) {
  await page.getByRole("navigation").getByRole("button", { name: "AI", exact: true }).click();
  const panel = page.locator("section.ai-panel");
  await panel.waitFor();
  return panel;
}

/** Types a question into the panel and waits for its preview to be ready: only then does the toggle open. */
export async function askReady(panel, question) {
  await panel.locator("textarea").fill(question);
  await panel.locator(".ai-preview-toggle[aria-expanded]").waitFor();
}

/** The text the last answer of the panel shows. */
export function lastAnswer(panel) {
  return panel.locator(".ai-answer").last();
}

/** The visible terminal's rows as text. */
export async function terminalScreen(page) {
  return page.locator(".xterm-rows:visible").first().evaluate(
    (rows) => [...rows.children].map((row) => row.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n"),
  );
}

/** Types a line in the terminal once the prompt is there, and waits for its answer. */
export async function shellAnswers(page, marker) {
  await expectSoon(async () => /^\$$/m.test(await terminalScreen(page)), true, "the prompt is there");
  await page.locator(".xterm-helper-textarea:visible").first().focus();
  await page.keyboard.type(`echo ${marker}-$((6*7))`);
  await page.keyboard.press("Enter");
  await expectSoon(async () => new RegExp(`^${marker}-42$`, "m").test(await terminalScreen(page)), true, `the shell answers ${marker}`);
}
