/*
 * Where this copy keeps its files, by the back end's rules: the data folder it
 * reported at start, the folders the settings name, and otherwise the
 * defaults below the data folder.
 */
import { section, type Settings } from "../settings/edit";

export interface Place {
  /** Its label is "help.places." + id. */
  readonly id: "data" | "audit" | "recordings" | "textLogs" | "diag";
  readonly dir: string;
}

const text = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

function join(dir: string, name: string): string {
  return dir.endsWith("/") ? `${dir}${name}` : `${dir}/${name}`;
}

/**
 * The folders of this copy; none without a data folder. `diagDir` is the
 * diagnostic log's folder as its status reports it, when known.
 */
export function placesOf(dataDir: string, settings: Settings | null, diagDir: string | null): Place[] {
  if (dataDir === "") return [];
  const logs = text(section(settings, "logging").dir) || join(dataDir, "logs");
  const recordings = text(section(settings, "recording").dir) || join(logs, "sessions");
  const textLogs = text(section(settings, "terminal").textLogDir) || join(logs, "text");
  return [
    { id: "data", dir: dataDir },
    { id: "audit", dir: logs },
    { id: "recordings", dir: recordings },
    { id: "textLogs", dir: textLogs },
    { id: "diag", dir: diagDir || join(dataDir, "diag") },
  ];
}
