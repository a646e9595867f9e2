import { PRODUCT_NAME } from "../frame/windowTitle";

/** The answer of "app:info": facts about the running program and its data folder. */
export type AppInfo = Readonly<Record<string, unknown>>;

/** One fact row of the dialog: the message key of its label and its text. */
export interface InfoRow {
  readonly id: "appShell" | "webview" | "build" | "os";
  readonly labelKey: string;
  readonly value: string;
}

/** Where the data folder is and why it was chosen there. */
export interface DataFolder {
  readonly dir: string;
  readonly reasonKey: string;
  readonly readableByOthers: boolean;
}

const filled = (value: unknown): value is string => typeof value === "string" && value !== "";
const textOf = (value: unknown): string => (value === undefined || value === null ? "" : String(value));

/** The product name as the program reports it, falling back to the product's own. */
export function appName(info: AppInfo | null): string {
  return filled(info?.name) ? info.name : PRODUCT_NAME;
}

/** The build identity's present parts joined by a middle dot; null without a build object or anything in it. */
export function buildText(build: unknown): string | null {
  if (typeof build !== "object" || build === null || Array.isArray(build)) return null;
  const record = build as Record<string, unknown>;
  const parts = [record.commit, record.time, record.channel].filter(filled);
  return parts.length > 0 ? parts.join(" · ") : null;
}

/** The fact rows in display order; the build row only when the answer carries a build. */
export function infoRows(info: AppInfo): InfoRow[] {
  const rows: InfoRow[] = [
    { id: "appShell", labelKey: "shell.about.appShell", value: textOf(info.electron) },
    { id: "webview", labelKey: "shell.about.webview", value: textOf(info.chrome) },
  ];
  const build = buildText(info.build);
  if (build !== null) rows.push({ id: "build", labelKey: "shell.about.build", value: build });
  rows.push({ id: "os", labelKey: "shell.about.os", value: `${textOf(info.platform)} (${textOf(info.arch)})` });
  return rows;
}

const REASON_KEYS: Readonly<Record<string, string>> = {
  besideExe: "shell.about.reasonBesideExe",
  env: "shell.about.reasonEnv",
  unwritable: "shell.about.reasonUnwritable",
  protectedDir: "shell.about.reasonProtectedDir",
  otherOwner: "shell.about.reasonOtherOwner",
  occupied: "shell.about.reasonOccupied",
  userChoice: "shell.about.reasonUserChoice",
};

/** The message key that explains a data-folder reason; any unknown value reads as the system's default place. */
export function reasonKey(reason: unknown): string {
  return typeof reason === "string" && Object.hasOwn(REASON_KEYS, reason) ? REASON_KEYS[reason]! : "shell.about.reasonDefault";
}

/** The data-folder row, present only when the program remembered where its data lives. */
export function dataFolder(info: AppInfo): DataFolder | null {
  if (!filled(info.dataDir)) return null;
  return { dir: info.dataDir, reasonKey: reasonKey(info.dataDirReason), readableByOthers: info.dataReadableByOthers === true };
}
