import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { StrictMode } from "react";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import { AboutDialog } from "./AboutDialog";
import { registerAboutUpdatePanel } from "./open";

let backend: FakeBackend;
let closed: number;

const INFO = {
  name: "Varnhelm",
  version: "1.0.6",
  electron: "GTK 3.24.38",
  chrome: "WebKitGTK 2.50.1",
  node: "-",
  platform: "Debian GNU/Linux 12 (bookworm)",
  arch: "x64",
  systemLanguage: "en",
  build: { commit: "0123456789", time: "2026-12-01T10:00:00Z", channel: "stable" },
  dataDir: "/home/ana/.local/share/Varnhelm",
  dataDirReason: "env",
  dataReadableByOthers: true,
};

interface Deferred {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

/** Holds every call of a channel until the test answers it. */
function held(channel: string): Deferred[] {
  const pending: Deferred[] = [];
  backend.on(channel, () => new Promise((resolve, reject) => pending.push({ resolve, reject })));
  return pending;
}

async function open(strict = false) {
  const dialog = <AboutDialog api={createFacade()} onClose={() => closed++} />;
  render(strict ? <StrictMode>{dialog}</StrictMode> : dialog);
  await act(() => settle());
}

const click = async (el: Element) => {
  fireEvent.click(el);
  await act(() => settle());
};
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const term = (label: string) => screen.getByText(label, { selector: "dt" }).nextElementSibling as HTMLElement;

beforeEach(() => {
  applyLanguage("en");
  backend = installFakeBackend();
  closed = 0;
});

describe("about dialog facts", () => {
  it("shows the product name and an ellipsis until the program answers, then its facts", async () => {
    const infos = held("app:info");
    await open(true);
    expect(backend.callsOf("app:info")).toEqual([[]]);
    expect(screen.getByRole("dialog", { name: "About Varnhelm" })).toBeTruthy();
    expect(screen.getByText("…")).toBeTruthy();
    expect(screen.queryByText("App shell")).toBeNull();
    await act(async () => {
      infos[0]!.resolve({ ...INFO, name: "Varnhelm Beta" });
      await settle();
    });
    expect(screen.getByRole("dialog", { name: "About Varnhelm Beta" })).toBeTruthy();
    expect(screen.getByText("Version 1.0.6")).toBeTruthy();
    expect([...document.querySelectorAll("dt")].map((d) => d.textContent)).toEqual(["App shell", "Webview", "Build", "Operating system", "Data folder"]);
    expect(term("App shell").textContent).toBe("GTK 3.24.38");
    expect(term("Webview").textContent).toBe("WebKitGTK 2.50.1");
    expect(term("Build").textContent).toBe("0123456789 · 2026-12-01T10:00:00Z · stable");
    expect(term("Operating system").textContent).toBe("Debian GNU/Linux 12 (bookworm) (x64)");
    expect(backend.callsOf("app:info")).toHaveLength(1);
  });

  it("leaves out the build row without a build and an empty commit from it", async () => {
    backend.answer("app:info", { ...INFO, build: undefined });
    await open();
    expect(screen.queryByText("Build")).toBeNull();
    cleanup();
    backend.answer("app:info", { ...INFO, build: { commit: "", time: "2026-12-01T10:00:00Z", channel: "beta" } });
    await open();
    expect(term("Build").textContent).toBe("2026-12-01T10:00:00Z · beta");
  });

  it("shows the data folder with its reason and opens it, reporting a failure in the alert line", async () => {
    backend.answer("app:info", INFO);
    backend.answer("local:open", null);
    await open();
    const folder = term("Data folder");
    expect(within(folder).getByText("/home/ana/.local/share/Varnhelm")).toBeTruthy();
    expect(within(folder).getByText("Reason: set by the environment variable VARNHELM_USER_DATA.")).toBeTruthy();
    expect(within(folder).getByText(/Other users can read this folder/)).toBeTruthy();
    await click(button("Open folder"));
    expect(backend.callsOf("local:open")).toEqual([["/home/ana/.local/share/Varnhelm"]]);
    expect(screen.queryByRole("alert")).toBeNull();
    backend.on("local:open", () => {
      throw { code: "failed", message: "폴더를 열 수 없습니다." };
    });
    await click(button("Open folder"));
    expect(screen.getByRole("alert").textContent).toBe("폴더를 열 수 없습니다.");
  });

  it("has no data-folder row before the folder was remembered, and no readable note for a private one", async () => {
    backend.answer("app:info", { ...INFO, dataDir: undefined });
    await open();
    expect(screen.queryByText("Data folder")).toBeNull();
    cleanup();
    backend.answer("app:info", { ...INFO, dataDirReason: "somethingNew", dataReadableByOthers: false });
    await open();
    expect(within(term("Data folder")).getByText("Reason: the default location of this operating system.")).toBeTruthy();
    expect(screen.queryByText(/Other users can read/)).toBeNull();
  });

  it("shows a failed answer in the alert line without rows, and the toggles still work", async () => {
    backend.on("app:info", () => {
      throw { code: "failed", message: "앱이 아직 준비되지 않았습니다." };
    });
    backend.answer("app:notices", "NOTICES");
    await open();
    expect(screen.getByRole("alert").textContent).toBe("앱이 아직 준비되지 않았습니다.");
    expect(screen.getByRole("dialog", { name: "About Varnhelm" })).toBeTruthy();
    expect(document.querySelector("dl")).toBeNull();
    expect(screen.queryByText("…")).toBeNull();
    await click(button("Open-source licenses"));
    expect(screen.getByRole("region", { name: "Open-source license notices" }).textContent).toBe("NOTICES");
  });

  it("credits the source palettes and closes with its one button", async () => {
    backend.answer("app:info", INFO);
    await open();
    expect(screen.getByText("Source palettes")).toBeTruthy();
    expect(screen.getByText("Nord: Nord, Arctic Ice Studio, MIT")).toBeTruthy();
    await click(within(document.querySelector("footer")!).getByRole("button", { name: "Close" }));
    expect(closed).toBe(1);
  });

  it("places the updates area's panel after the facts and before the credits", async () => {
    backend.answer("app:info", INFO);
    const off = registerAboutUpdatePanel(() => <p>update panel</p>);
    try {
      await open();
      const panel = screen.getByText("update panel");
      expect(document.querySelector("dl")!.compareDocumentPosition(panel) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
      expect(panel.compareDocumentPosition(screen.getByText("Source palettes")) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    } finally {
      act(() => off());
    }
    expect(screen.queryByText("update panel")).toBeNull();
  });
});

describe("about dialog texts", () => {
  beforeEach(() => {
    backend.answer("app:info", INFO);
  });

  it("asks for the agreement once in the interface language, showing the loading text meanwhile", async () => {
    const eulas = held("app:eula");
    await open();
    expect(backend.callsOf("app:eula")).toEqual([]);
    await click(button("License agreement"));
    expect(backend.callsOf("app:eula")).toEqual([["en"]]);
    const block = screen.getByRole("region", { name: "License agreement text" });
    expect(block.textContent).toBe("Loading…");
    expect(block.tabIndex).toBe(0);
    expect(block.tagName).toBe("PRE");
    await act(async () => {
      eulas[0]!.resolve("END USER LICENSE AGREEMENT\n1. Terms");
      await settle();
    });
    expect(screen.getByRole("region", { name: "License agreement text" }).textContent).toBe("END USER LICENSE AGREEMENT\n1. Terms");
    const toggle = button("Collapse license agreement");
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    await click(toggle);
    expect(screen.queryByRole("region", { name: "License agreement text" })).toBeNull();
    await click(button("License agreement"));
    expect(screen.getByRole("region", { name: "License agreement text" }).textContent).toBe("END USER LICENSE AGREEMENT\n1. Terms");
    expect(backend.callsOf("app:eula")).toHaveLength(1);
  });

  it("shows a missing file's message in the block, and keeps the agreement first with both open", async () => {
    backend.on("app:eula", () => {
      throw { code: "failed", message: "사용권 계약 파일(EULA)이 없습니다. 앱을 다시 설치하세요." };
    });
    backend.on("app:notices", () => {
      throw { code: "failed", message: "The open-source notices file (THIRD_PARTY_NOTICES.md) is missing. Reinstall the app." };
    });
    await open();
    await click(button("Open-source licenses"));
    await click(button("License agreement"));
    const blocks = screen.getAllByRole("region");
    expect(blocks.map((b) => b.getAttribute("aria-label"))).toEqual(["License agreement text", "Open-source license notices"]);
    expect(blocks[0]!.textContent).toBe("사용권 계약 파일(EULA)이 없습니다. 앱을 다시 설치하세요.");
    expect(blocks[1]!.textContent).toBe("The open-source notices file (THIRD_PARTY_NOTICES.md) is missing. Reinstall the app.");
    expect(backend.callsOf("app:notices")).toEqual([[]]);
  });

  it("speaks Korean and asks for the Korean agreement", async () => {
    applyLanguage("ko");
    backend.answer("app:eula", "최종 사용자 사용권 계약");
    await open();
    expect(screen.getByRole("dialog", { name: "Varnhelm 정보" })).toBeTruthy();
    expect(screen.getByText("버전 1.0.6")).toBeTruthy();
    expect(within(term("데이터 폴더")).getByText("선택 이유: 환경 변수 VARNHELM_USER_DATA로 지정되었습니다.")).toBeTruthy();
    await click(button("사용권 계약"));
    expect(backend.callsOf("app:eula")).toEqual([["ko"]]);
    expect(screen.getByRole("region", { name: "사용권 계약 전문" }).textContent).toBe("최종 사용자 사용권 계약");
    expect(button("사용권 계약 접기")).toBeTruthy();
  });
});
