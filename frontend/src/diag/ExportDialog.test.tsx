import { act, fireEvent, render, screen } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import { ExportDialog } from "./ExportDialog";

let backend: FakeBackend;
let closed: number;

const PREVIEW = {
  entries: [
    { name: "README.txt", size: 1000 },
    { name: "system.txt", size: 300 },
    { name: "settings-sanitized.json", size: 200 },
    { name: "manifest.json", size: 1300 },
    { name: "diag/diag.log", size: 2048 },
    { name: "diag/crash-x.txt", size: 40 },
  ],
  total: 4888,
};

interface Deferred {
  readonly args: unknown[];
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

/** Holds every call of a channel until the test answers it. */
function held(channel: string): Deferred[] {
  const pending: Deferred[] = [];
  backend.on(channel, (...args) => new Promise((resolve, reject) => pending.push({ args, resolve, reject })));
  return pending;
}

async function open() {
  render(<ExportDialog api={createFacade()} onClose={() => closed++} />);
  await act(() => settle());
}

const checkbox = (name: RegExp) => screen.getByRole("checkbox", { name }) as HTMLInputElement;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const click = async (el: Element) => {
  fireEvent.click(el);
  await act(() => settle());
};

beforeEach(() => {
  applyLanguage("en");
  backend = installFakeBackend();
  closed = 0;
});

describe("export dialog", () => {
  it("asks for a preview on opening and on each switch, not on typing", async () => {
    backend.answer("diag:preview", PREVIEW);
    await open();
    expect(backend.callsOf("diag:preview")).toEqual([[{ includeAudit: false, mask: true, note: "" }]]);
    fireEvent.change(screen.getByRole("textbox", { name: "What went wrong? (optional)" }), { target: { value: "   " } });
    await act(() => settle());
    expect(backend.callsOf("diag:preview")).toHaveLength(1);
    await click(checkbox(/Include the audit log/));
    expect(backend.callsOf("diag:preview").at(-1)).toEqual([{ includeAudit: true, mask: true, note: "" }]);
    await click(checkbox(/Mask server addresses/));
    expect(backend.callsOf("diag:preview").at(-1)).toEqual([{ includeAudit: true, mask: false, note: "" }]);
  });

  it("shows the categories' sizes, no connection row and the total", async () => {
    const previews = held("diag:preview");
    await open();
    expect(screen.getByText("Calculating the size")).toBeTruthy();
    expect(button("Save…").disabled).toBe(true);
    expect(checkbox(/^Diagnostic log$/).disabled).toBe(true);
    await act(async () => {
      previews[0]!.resolve(PREVIEW);
      await settle();
    });
    expect(checkbox(/^Diagnostic log \(2\.0 KB\)$/).checked).toBe(true);
    expect(checkbox(/^Crash records \(40 B\)$/)).toBeTruthy();
    expect(checkbox(/^System info \(1\.8 KB\)$/)).toBeTruthy();
    expect(screen.queryByRole("checkbox", { name: /Connection failure records/ })).toBeNull();
    expect(checkbox(/^Include the audit log of the last 24 hours$/).checked).toBe(false);
    expect(screen.getByText("Estimated size 4.8 KB")).toBeTruthy();
    expect(button("Save…").disabled).toBe(false);
  });

  it("sizes connections and, once switched on, the audit log", async () => {
    backend.on("diag:preview", (options) => ({
      entries: [
        { name: "connections.json", size: 512 },
        ...((options as { includeAudit: boolean }).includeAudit ? [{ name: "audit/audit-2025-03-10.jsonl", size: 3 * 1024 * 1024 }] : []),
      ],
      total: 0,
    }));
    await open();
    expect(checkbox(/^Connection failure records \(512 B\)$/).checked).toBe(true);
    await click(checkbox(/Include the audit log/));
    expect(checkbox(/^Include the audit log of the last 24 hours \(3\.0 MB\)$/).checked).toBe(true);
  });

  it("uses only the answer of the latest preview, whichever arrives last", async () => {
    const previews = held("diag:preview");
    await open();
    fireEvent.click(checkbox(/Include the audit log/));
    fireEvent.click(checkbox(/Include the audit log/));
    await act(() => settle());
    expect(previews).toHaveLength(3);
    await act(async () => {
      previews[2]!.resolve({ entries: [{ name: "diag/diag.log", size: 10 }], total: 10 });
      await settle();
      previews[1]!.resolve({ entries: [{ name: "diag/diag.log", size: 99 }], total: 99 });
      previews[0]!.reject({ code: "failed", message: "late failure" });
      await settle();
    });
    expect(screen.getByText("Estimated size 10 B")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows a failed preview and keeps the last good one", async () => {
    let fail = false;
    backend.on("diag:preview", () => {
      if (fail) throw { code: "failed", message: "진단 폴더를 읽지 못했습니다" };
      return PREVIEW;
    });
    await open();
    fail = true;
    await click(checkbox(/Mask server addresses/));
    expect(screen.getByRole("alert").textContent).toBe("진단 폴더를 읽지 못했습니다");
    expect(screen.getByText("Estimated size 4.8 KB")).toBeTruthy();
    expect(button("Save…").disabled).toBe(false);
  });

  it("keeps Save disabled while no preview ever arrived", async () => {
    backend.on("diag:preview", () => {
      throw { code: "failed", message: "no folder" };
    });
    await open();
    expect(screen.getByRole("alert").textContent).toContain("no folder");
    expect(button("Save…").disabled).toBe(true);
  });

  it("saves once while busy, then shows the path and opens its folder", async () => {
    backend.answer("diag:preview", PREVIEW);
    const exports = held("diag:export");
    backend.answer("local:open", null);
    await open();
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "  login hangs \n" } });
    fireEvent.click(button("Save…"));
    fireEvent.click(button("Save…"));
    await act(() => settle());
    expect(exports).toHaveLength(1);
    expect(exports[0]!.args).toEqual([{ includeAudit: false, mask: true, note: "login hangs" }]);
    expect(button("Save…").disabled).toBe(true);
    expect(button("Save…").getAttribute("aria-busy")).toBe("true");
    await act(async () => {
      exports[0]!.resolve({ path: "C:\\report.zip", entries: PREVIEW.entries });
      await settle();
    });
    expect(screen.getByRole("status").textContent).toBe("Saved. Send this file together with a description of the problem.");
    expect(screen.getByText("C:\\report.zip")).toBeTruthy();
    await click(button("Open folder"));
    expect(backend.callsOf("local:open")).toEqual([["C:\\"]]);
    await click(document.querySelector(".diag-buttons .button-primary")!);
    expect(closed).toBe(1);
  });

  it("stays as it was when the file dialog is cancelled, and shows a failed export", async () => {
    backend.answer("diag:preview", PREVIEW);
    let answer: () => unknown = () => null;
    backend.on("diag:export", () => answer());
    await open();
    await click(button("Save…"));
    expect(screen.queryByRole("status")).toBeNull();
    expect(button("Save…").disabled).toBe(false);
    answer = () => {
      throw { code: "failed", message: "진단 정보를 저장하지 못했습니다: disk full" };
    };
    await click(button("Save…"));
    expect(screen.getByRole("alert").textContent).toBe("진단 정보를 저장하지 못했습니다: disk full");
    expect(button("Save…").disabled).toBe(false);
  });

  it("shows a failure to open the folder", async () => {
    backend.answer("diag:preview", PREVIEW);
    backend.answer("diag:export", { path: "/home/u/varnhelm-diag.zip", entries: [] });
    backend.on("local:open", () => {
      throw { code: "failed", message: "파일 관리자를 열지 못했습니다" };
    });
    await open();
    await click(button("Save…"));
    await click(button("Open folder"));
    expect(backend.callsOf("local:open")).toEqual([["/home/u"]]);
    expect(screen.getByRole("alert").textContent).toBe("파일 관리자를 열지 못했습니다");
  });

  it("closes by Cancel and ignores a preview answered after closing", async () => {
    const previews = held("diag:preview");
    const view = render(<ExportDialog api={createFacade()} onClose={() => closed++} />);
    await act(() => settle());
    fireEvent.click(button("Cancel"));
    expect(closed).toBe(1);
    view.unmount();
    await act(async () => {
      previews[0]!.resolve(PREVIEW);
      await settle();
    });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
