import { blank, type Draft } from "./draft";
import { isRecord } from "./text";

export interface EnvVar {
  readonly name: string;
  readonly value: string;
}

const NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;

/** Environment lines "NAME=value": lines without a usable name are skipped. */
export function parseEnvText(text: string): EnvVar[] {
  const out: EnvVar[] = [];
  for (const line of text.split("\n")) {
    const eq = line.indexOf("=");
    if (eq <= 0) continue;
    const name = line.slice(0, eq).trim();
    if (!NAME.test(name) || name.toLowerCase().startsWith("varnhelm_")) continue;
    out.push({ name, value: line.slice(eq + 1).replace(/\r$/, "") });
  }
  return out;
}

export function envText(value: unknown): string {
  if (!Array.isArray(value)) return "";
  return value
    .filter((e): e is EnvVar => isRecord(e) && typeof e.name === "string" && typeof e.value === "string")
    .map((e) => `${e.name}=${e.value}`)
    .join("\n");
}

/** The record sent for a local-shell entry. */
export function buildLocalRecord(draft: Draft, envSource: string): Record<string, unknown> {
  const local = isRecord(draft.local) ? draft.local : {};
  const shell = typeof local.shell === "string" && local.shell !== "" ? local.shell : undefined;
  const cwd = typeof local.cwd === "string" && local.cwd.trim() !== "" ? local.cwd.trim() : undefined;
  const env = parseEnvText(envSource);
  const record: Record<string, unknown> = {
    ...draft,
    name: typeof draft.name === "string" ? draft.name.trim() : "",
    host: "",
    port: 0,
    protocol: "local",
    local: { ...(shell ? { shell } : {}), ...(cwd ? { cwd } : {}), ...(env.length > 0 ? { env } : {}) },
  };
  if (blank(record.notes)) delete record.notes;
  return record;
}
