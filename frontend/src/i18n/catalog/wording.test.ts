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
