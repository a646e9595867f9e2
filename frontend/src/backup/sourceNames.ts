/** The names of what an import reads: this program's backup file and the other tools. */

export type SourceKind =
  | "orbackup" | "ssh-config" | "csv" | "putty" | "mobaxterm" | "filezilla" | "securecrt" | "xshell" | "winscp" | "mremoteng";

/** Tools' own names are not translated. */
const TOOL_NAMES: Readonly<Record<Exclude<SourceKind, "orbackup">, string>> = {
  "ssh-config": "OpenSSH config",
  csv: "CSV",
  putty: "PuTTY / KiTTY",
  mobaxterm: "MobaXterm",
  filezilla: "FileZilla",
  securecrt: "SecureCRT",
  xshell: "Xshell",
  winscp: "WinSCP",
  mremoteng: "mRemoteNG",
};

/** The label of a source kind: a key for this program's backup file, a fixed name for a tool. */
export function sourceLabel(kind: string, t: (key: string) => string): string {
  if (kind === "orbackup") return t("backup.source.orbackup");
  return Object.hasOwn(TOOL_NAMES, kind) ? (TOOL_NAMES as Readonly<Record<string, string>>)[kind]! : kind;
}
