// node bridgeAgent.mjs '<json>': an agent of its own process, for the test
// that kills one mid-call. Spawns the bridge with the SDK's stdio transport
// ({"command", "args", "env"} of the JSON), initializes, prints {"pid"} of
// the bridge, asks for the tool call {"call": {"name", "arguments"}} and
// prints {"calling": true}; then waits for whoever kills it.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const { command, args = [], env, call } = JSON.parse(process.argv[2]);
const transport = new StdioClientTransport({ command, args, env, stderr: "inherit" });
const client = new Client({ name: "Killed agent", version: "1.0.0" });
await client.connect(transport);
process.stdout.write(`${JSON.stringify({ pid: transport.pid })}\n`);
client.callTool(call, undefined, { timeout: 600_000 }).catch(() => undefined);
process.stdout.write(`${JSON.stringify({ calling: true })}\n`);
