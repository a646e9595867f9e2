export type Translate = (key: string, args?: Readonly<Record<string, unknown>>) => string;

/** A program as "edit:programs" lists it and "edit:addProgram" answers it. */
export interface EditorProgram {
  readonly id: string;
  readonly name: string;
  readonly path: string;
  readonly kind: "detected" | "custom";
  readonly missing: boolean;
}

export interface ProgramOption {
  readonly value: string;
  readonly label: string;
  readonly missing: boolean;
}

export const OS_PROGRAM = "@os";
export const BROWSE_PROGRAM = "@browse";

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** One program entry of an answer, or null when it has no usable path. */
export function readProgram(value: unknown): EditorProgram | null {
  if (!isObject(value) || typeof value.path !== "string" || value.path === "") return null;
  const kind = value.kind === "detected" ? "detected" : "custom";
  return {
    id: typeof value.id === "string" ? value.id : `${kind}:${value.path}`,
    name: typeof value.name === "string" && value.name !== "" ? value.name : value.path,
    path: value.path,
    kind,
    missing: value.missing === true,
  };
}

/** {programs, last} of "edit:programs"; anything unreadable is left out. */
export function readProgramList(value: unknown): { programs: EditorProgram[]; last: string } {
  const list = isObject(value) && Array.isArray(value.programs) ? value.programs : [];
  return {
    programs: list.map(readProgram).filter((p): p is EditorProgram => p !== null),
    last: isObject(value) && typeof value.last === "string" ? value.last : "",
  };
}

/** The last path component, trailing separators dropped; the whole text when nothing is left. */
function lastComponent(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, "");
  const part = trimmed.slice(Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\")) + 1);
  return part === "" ? path : part;
}

/** The choices of a program selector. */
export function programOptions(
  programs: readonly EditorProgram[],
  askEveryTime: boolean,
  runnable: boolean,
  keep: string,
  t: Translate,
): ProgramOption[] {
  const out: ProgramOption[] = [];
  if (askEveryTime) out.push({ value: "", label: t("editor.editorPrograms.askEveryTime"), missing: false });
  for (const kind of ["detected", "custom"] as const) {
    for (const p of programs) {
      if (p.kind !== kind) continue;
      out.push({ value: p.path, label: p.missing ? t("editor.editorPrograms.notFound", { name: p.name }) : p.name, missing: p.missing });
    }
  }
  if (keep !== "" && !out.some((o) => o.value === keep) && keep !== OS_PROGRAM) {
    out.push({ value: keep, label: t("editor.editorPrograms.notInList", { name: lastComponent(keep) }), missing: true });
  }
  out.push({ value: OS_PROGRAM, label: t(runnable ? "editor.editorPrograms.osTextEditor" : "editor.editorPrograms.osProgram"), missing: false });
  out.push({ value: BROWSE_PROGRAM, label: t("editor.editorPrograms.browse"), missing: false });
  return out;
}

/** The option a dialog selects first: the last program when usable, else the first usable one, else the system default. */
export function defaultProgram(options: readonly ProgramOption[], last: string): string {
  const real = options.filter((o) => o.value !== BROWSE_PROGRAM && o.value !== "");
  if (last !== "" && real.some((o) => o.value === last && !o.missing)) return last;
  const first = real.find((o) => !o.missing && o.value !== OS_PROGRAM);
  return first?.value ?? real.at(-1)?.value ?? OS_PROGRAM;
}
