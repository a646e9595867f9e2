import { fmtNumber } from "../../format";
import { applyLanguage, loadAllLanguages, setNumberFormatter, translateIn } from "../i18n";

beforeAll(async () => {
  setNumberFormatter(fmtNumber);
  applyLanguage("en");
  await loadAllLanguages();
});

// Counts users meet as 1 as often as any other.
describe("counted texts", () => {
  it.each([
    ["logs.logViewer.recStatusGrouped", { servers: 1, count: 1 }, "1 server, 1 recording", "서버 1개, 녹화 1개"],
    ["logs.logViewer.recStatusGrouped", { servers: 2, count: 1200 }, "2 servers, 1,200 recordings", "서버 2개, 녹화 1,200개"],
    ["logs.logViewer.recStatusCount", { count: 1 }, "1 recording", null],
    ["logs.logViewer.recGroupCount", { count: 3 }, "3 recordings", null],
    ["logs.logViewer.contentHits", { query: "ls", count: 1 }, "\"ls\": found in 1 recording", null],
    ["logs.commandListPane.copiedLines", { count: 1 }, "Copied 1 command.", null],
    ["logs.commandListPane.savedLines", { count: 1, path: "/tmp/a" }, "Saved 1 line: /tmp/a", null],
    ["serverEditor.monitors.matched", { count: 1 }, "Matched this PC's monitor.", null],
    ["sftp.compareView.planFiles", { files: 1, size: "1 KB" }, "1 file, 1 KB", "파일 1개, 1 KB"],
    ["sftp.compareView.planFilesFolders", { files: 2000, folders: 1, size: "1 KB" }, "2,000 files and 1 whole folder, 1 KB in files", "파일 2,000개와 폴더 1개 전체, 파일 1 KB"],
    ["sftp.compareView.progressScan", { scanned: 1 }, "Comparing… 1 item checked", null],
    ["sftp.compareView.batchRunning", { done: 1, total: 4 }, "Copying… 1 job done of 4", null],
  ])("%s with %j", (key, args, en, ko) => {
    expect(translateIn("en", key, args)).toBe(en);
    if (ko !== null) expect(translateIn("ko", key, args)).toBe(ko);
  });
});
