import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { translateIn } from "../index";
import { logs } from "./logs";

// One feature and one act keep one name across views.
describe("Korean names shared between views", () => {
  it("calls the guard in the audit viewer what its settings call it", () => {
    const name = translateIn("ko", "guard.copy.title");
    const guardEvents = Object.entries(logs.ko).filter(([key]) => key.startsWith("logs.auditEvent.guard"));
    expect(guardEvents.length).toBeGreaterThan(0);
    for (const [key, text] of guardEvents) expect(text, key).toContain(name);
  });

  it("calls ending an agent grant what MCP calls ending a client's access", () => {
    expect(translateIn("ko", "agent.copy.autoBandRevoke")).toBe(translateIn("ko", "mcp.clients.revoke"));
  });
});

describe("the batch export's words", () => {
  const exported = (language: string): Record<string, string> =>
    JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../../../libs/orv-i18n/catalogues", language, "be-api.json"), "utf8"));

  it.each(["en", "ko"])("names a server without a saved password as the view does (%s)", (language) => {
    expect(exported(language)["be.api.batchExport.skipNoPassword"]).toBe(translateIn(language, "batch.model.skipNoPassword"));
  });
});
