import type { PolicySnapshot } from "../settings/edit";

/** The back end's effective jump limit: the policy's depth, never above four. */
const MAX_JUMP_DEPTH = 4;

const isObject = (v: unknown): v is Readonly<Record<string, unknown>> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The policy's wildcard match: whole text, case-insensitive, `*`, `?` and `[a-z_]` classes (an unclosed or empty bracket is literal). */
export function globMatch(pattern: string, text: string): boolean {
  let source = "";
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i]!;
    if (c === "*") source += "[\\s\\S]*";
    else if (c === "?") source += "[\\s\\S]";
    else if (c === "[") {
      const close = pattern.indexOf("]", i + 1);
      if (close <= i + 1) source += "\\[";
      else {
        source += `[${pattern.slice(i + 1, close).replace(/[\\\]^]/g, "\\$&")}]`;
        i = close;
      }
    } else source += c.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  }
  return new RegExp(`^${source}$`, "iu").test(text);
}

/** Whether the policy's "jump" area refuses a chain of jump hosts (in chain order), as the back end's check would. */
export function jumpChainRefused(policy: PolicySnapshot | null | undefined, hosts: readonly string[]): boolean {
  if (hosts.length === 0) return false;
  const area = isObject(policy?.jump) ? policy.jump : {};
  if (area.allowJump === false) return true;
  const depth = typeof area.maxJumpDepth === "number" ? Math.min(area.maxJumpDepth, MAX_JUMP_DEPTH) : MAX_JUMP_DEPTH;
  if (hosts.length > depth) return true;
  const allowed = Array.isArray(area.allowedJumpServers) ? area.allowedJumpServers.filter((p): p is string => typeof p === "string") : [];
  return allowed.length > 0 && hosts.some((h) => !allowed.some((p) => globMatch(p.toLowerCase(), h.toLowerCase())));
}
