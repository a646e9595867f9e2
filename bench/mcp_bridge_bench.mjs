// node mcp_bridge_bench.mjs <bridge program> <scratch folder> < credentials
//
// tools/call list_servers from the MCP SDK's own client through the bridge
// program, the MCP socket and the back end (the bridge reads its endpoint
// and credential from the environment, as a tool tab hands them over),
// beside the same lines on the same kind of socket to a bare echo (socat
// STDIO UNIX-CONNECT: to socat UNIX-LISTEN:...,fork EXEC:cat) and the SDK
// client to the SDK's stdio server behind that relay, answering with the
// back end's own result. Rounds alternate the order of the three, each on
// fresh connections; every answer is checked. Then eight clients at once on
// each side, calls per second. Run by mcp_bridge_bench.cpp, which hosts the
// back end and writes one tab client's {"endpoint", "pair"} per line on
// standard input: a client may make only so many calls a minute, so every
// bridge connection here is a client of its own.
import { spawn } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { isDeepStrictEqual } from "node:util";

const ROUNDS = 10;
// Fewer: every client of these is a tab client too, and the registry is bounded.
const MANY_ROUNDS = 6;
// Within the per-minute limit of one client.
const CALLS = 25;
const CLIENTS = 8;
const READY_LIMIT_MS = 30_000;

const sdk = (path) => import(new URL(`../frontend/node_modules/@modelcontextprotocol/sdk/dist/esm/${path}`, import.meta.url));
const { Client } = await sdk("client/index.js");
const { StdioClientTransport } = await sdk("client/stdio.js");

const [bridge, scratch] = process.argv.slice(2);
if (!bridge || !scratch) {
  console.error("usage: node mcp_bridge_bench.mjs <bridge program> <scratch folder>");
  process.exit(2);
}

const fail = (what) => {
  console.error(what);
  process.exit(1);
};

const credentials = [];
for await (const line of createInterface({ input: process.stdin })) {
  if (line.trim() !== "") credentials.push(JSON.parse(line));
}

async function sdkClient(command, args, env = {}) {
  const client = new Client({ name: "bench", version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command, args, env: { ...process.env, ...env }, stderr: "ignore" }));
  return client;
}

// A bridge of a tab client not used before.
async function bridgeClient() {
  const next = credentials.shift();
  if (!next) fail("out of tab clients");
  return sdkClient(bridge, [], { VARNHELM_MCP_ENDPOINT: next.endpoint, VARNHELM_MCP_PAIR: next.pair });
}

const CALL = { name: "list_servers", arguments: {} };

// One line in, one line out, over socat to the echo: the line the SDK
// client writes for the same call.
function echoClient(path) {
  const child = spawn("socat", ["STDIO", `UNIX-CONNECT:${path}`], { stdio: ["pipe", "pipe", "ignore"] });
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => waiting.shift()?.(line));
  let id = 0;
  return {
    call() {
      id += 1;
      const line = JSON.stringify({ method: "tools/call", params: CALL, jsonrpc: "2.0", id });
      return new Promise((resolve) => {
        waiting.push((back) => resolve(JSON.parse(back)));
        child.stdin.write(`${line}\n`);
      });
    },
    close: () => child.kill(),
  };
}

const sdkCall = (client) => ({ call: () => client.callTool(CALL), close: () => client.close() });

async function timed(target, n, check) {
  const out = [];
  for (let i = 0; i < n; i += 1) {
    const t0 = process.hrtime.bigint();
    const back = await target.call();
    out.push(Number(process.hrtime.bigint() - t0) / 1000);
    if (!check(back)) fail(`bad answer: ${JSON.stringify(back)}`);
  }
  return out;
}

async function perSecond(targets, n, check) {
  const t0 = process.hrtime.bigint();
  await Promise.all(targets.map(async (target) => {
    for (let i = 0; i < n; i += 1) {
      if (!check(await target.call())) fail("bad answer under load");
    }
  }));
  return (targets.length * n) / (Number(process.hrtime.bigint() - t0) / 1e9);
}

const sorted = (v) => [...v].sort((a, b) => a - b);
const median = (v) => (v.length === 0 ? 0 : sorted(v)[Math.floor(v.length / 2)]);
const p99 = (v) => (v.length === 0 ? 0 : sorted(v)[Math.min(v.length - 1, Math.floor((v.length * 99) / 100))]);

async function socketReady(path) {
  const until = Date.now() + READY_LIMIT_MS;
  while (!existsSync(path)) {
    if (Date.now() > until) fail(`no socket at ${path}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const ours = await bridgeClient();
const result = await ours.callTool(CALL);
if (!Array.isArray(result.content)) fail(`list_servers answered ${JSON.stringify(result)}`);
const resultFile = join(scratch, "call.json");
writeFileSync(resultFile, JSON.stringify(result));
const toolsFile = join(scratch, "tools.json");
writeFileSync(toolsFile, JSON.stringify((await ours.listTools()).tools));
await ours.close();

const echoPath = join(scratch, "echo");
const sdkPath = join(scratch, "sdk");
const servers = [
  spawn("socat", [`UNIX-LISTEN:${echoPath},fork`, "EXEC:cat"], { stdio: "ignore" }),
  spawn("socat", [`UNIX-LISTEN:${sdkPath},fork`, `EXEC:node ${new URL("mcp_sdk_server.mjs", import.meta.url).pathname} ${toolsFile} ${resultFile}`],
    { stdio: "ignore" }),
];
await socketReady(echoPath);
await socketReady(sdkPath);

const answers = (back) => isDeepStrictEqual(back, result);
const echoed = (back) => back.method === "tools/call" && isDeepStrictEqual(back.params, CALL);
const relay = ["STDIO", `UNIX-CONNECT:${sdkPath}`];

const sides = [
  { name: "bridge", check: answers, open: async () => sdkCall(await bridgeClient()) },
  { name: "echo", check: echoed, open: async () => echoClient(echoPath) },
  { name: "SDK", check: answers, open: async () => sdkCall(await sdkClient("socat", relay)) },
];
const openMany = (side, n) => Promise.all(Array.from({ length: n }, () => side.open()));
const closeAll = (targets) => Promise.all(targets.map((t) => t.close()));

const samples = sides.map(() => []);
for (let r = 0; r < ROUNDS; r += 1) {
  for (let k = 0; k < sides.length; k += 1) {
    const i = (r + k) % sides.length;
    const [target] = await openMany(sides[i], 1);
    samples[i].push(...(await timed(target, CALLS, sides[i].check)));
    await closeAll([target]);
  }
}
const [a, b, c] = samples;
console.log(`tools/call list_servers  bridge median ${median(a).toFixed(1)} us p99 ${p99(a).toFixed(1)} | `
  + `echo median ${median(b).toFixed(1)} p99 ${p99(b).toFixed(1)} | SDK median ${median(c).toFixed(1)} p99 ${p99(c).toFixed(1)}`);
console.log(`tools/call list_servers  bridge/SDK ${(median(a) / median(c)).toFixed(2)} (median) ${(p99(a) / p99(c)).toFixed(2)} (p99) | `
  + `bridge - echo ${(median(a) - median(b)).toFixed(1)} us (median)`);

// Eight at once: a bridge process per client as each tool starts its own,
// and an SDK server per connection as stdio servers run.
const rates = sides.map(() => []);
for (let r = 0; r < MANY_ROUNDS; r += 1) {
  for (let k = 0; k < sides.length; k += 1) {
    const i = (r + k) % sides.length;
    const targets = await openMany(sides[i], CLIENTS);
    rates[i].push(await perSecond(targets, CALLS, sides[i].check));
    await closeAll(targets);
  }
}
const [ra, rb, rc] = rates.map(median);
console.log(`${CLIENTS} clients tools/call calls/s: bridge ${ra.toFixed(0)} | echo ${rb.toFixed(0)} | SDK ${rc.toFixed(0)} | bridge/SDK ${(ra / rc).toFixed(2)}`);
for (const server of servers) server.kill();
