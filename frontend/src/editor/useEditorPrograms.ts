import { useCallback, useEffect, useState } from "react";
import type { Facade } from "../ipc/facade";
import { readProgram, readProgramList, type EditorProgram } from "./programs";

export interface EditorProgramsState {
  readonly programs: readonly EditorProgram[];
  readonly last: string;
  readonly loaded: boolean;
  /** The chooser, then "edit:addProgram": the added entry, or null when cancelled; failures reject. */
  readonly browse: () => Promise<EditorProgram | null>;
}

/** The program list, asked for once per mount. */
export function useEditorPrograms(api: Pick<Facade, "edit"> | undefined): EditorProgramsState {
  const [state, setState] = useState<{ programs: readonly EditorProgram[]; last: string; loaded: boolean }>({
    programs: [],
    last: "",
    loaded: false,
  });
  useEffect(() => {
    let live = true;
    api?.edit.programs().then(
      (value) => live && setState({ ...readProgramList(value), loaded: true }),
      () => live && setState((s) => ({ ...s, loaded: true })),
    );
    return () => {
      live = false;
    };
  }, [api]);

  const browse = useCallback(async (): Promise<EditorProgram | null> => {
    if (!api) return null;
    const path = await api.edit.chooseProgram();
    if (typeof path !== "string" || path === "") return null;
    const entry = readProgram(await api.edit.addProgram(path));
    if (!entry) return null;
    setState((s) => (s.programs.some((p) => p.path === entry.path) ? s : { ...s, programs: [...s.programs, entry] }));
    return entry;
  }, [api]);

  return { ...state, browse };
}
