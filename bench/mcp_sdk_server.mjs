// The MCP SDK's own server on standard input and output, answering ping and
// tools/list with the tool list it is given (the file named by its first
// argument), for the MCP service benchmark to reach through socat. With a
// second argument it answers every tools/call with the result in that file.
import { readFileSync } from "node:fs";

const sdk = (path) => import(new URL(`../frontend/node_modules/@modelcontextprotocol/sdk/dist/esm/${path}`, import.meta.url));
const { Server } = await sdk("server/index.js");
const { StdioServerTransport } = await sdk("server/stdio.js");
const { CallToolRequestSchema, ListToolsRequestSchema } = await sdk("types.js");

const tools = JSON.parse(readFileSync(process.argv[2], "utf8"));
const server = new Server({ name: "sdk-bench", version: "1.0.0" }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
if (process.argv[3]) {
  const result = JSON.parse(readFileSync(process.argv[3], "utf8"));
  server.setRequestHandler(CallToolRequestSchema, async () => result);
}
await server.connect(new StdioServerTransport());
