import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { App } from "../App";
import { applyLanguage } from "../i18n";
import { installFacade } from "../ipc/install";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";
import "../views";

let backend: FakeBackend;

beforeEach(async () => {
  applyLanguage("en");
  localStorage.clear();
  backend = installFakeBackend();
  answerStart(backend, { "transfers:conflictAnswer": null });
  delete window.varnhelm;
  installFacade();
  render(<App />);
  await act(() => settle());
});

describe("the window's transfers", () => {
  it("shows no status item until a transfer is active", async () => {
    expect(backend.callsOf("transfers:list").length).toBeGreaterThan(0);
    expect(screen.queryByRole("button", { name: /transfers? in progress/ })).toBeNull();
    const job = { id: "j", batchId: "b", sftpId: "gone", direction: "upload", serverName: "web", localPath: "/a", remotePath: "/b", size: 10, transferred: 0, state: "running", speed: 2048 };
    act(() => backend.emit("transfers:update", [[job]]));
    const item = screen.getByRole("button", { name: "1 transfer in progress" });
    expect(item.textContent).toBe("1 transfer · 2.0 KB/s");
    // The job's tab is gone: the click changes nothing.
    fireEvent.click(item);
    act(() => backend.emit("transfers:update", [[{ ...job, state: "done" }]]));
    expect(screen.queryByRole("button", { name: /transfers? in progress/ })).toBeNull();
  });

  it("asks the conflict questions sent to this window", async () => {
    const question = { requestId: "q", path: "/srv/a", existing: { size: 1, mtime: 0 }, source: { size: 2, mtime: 0 }, suggestedName: "a (1)", direction: "upload" };
    act(() => backend.emit("transfers:conflict", [question], "main"));
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    await waitFor(() => expect(backend.callsOf("transfers:conflictAnswer")).toEqual([["q", { choice: "skip", applyToRest: false }]]));
  });
});
