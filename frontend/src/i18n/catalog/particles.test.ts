import { setLanguage, translate } from "../index";

afterEach(() => {
  setLanguage("en");
});

describe("Korean particles after values", () => {
  it.each([
    ["update.updateBanner.available", { v: "2.0.0" }, "버전 2.0.0을 받을 수 있습니다."],
    ["update.updateBanner.available", { v: "2.0.2" }, "버전 2.0.2를 받을 수 있습니다."],
    ["update.updateBanner.progress", { v: "2.0.1", pct: 5 }, "버전 2.0.1로 업데이트하는 중: 5%"],
    ["update.updatePanel.updatedTo", { to: "2.0.0" }, "버전 2.0.0으로 업데이트했습니다."],
    ["agent.approval.typeName", { name: "web-01" }, "승인하려면 web-01을 입력하세요"],
    ["agent.approval.typeName", { name: "db2" }, "승인하려면 db2를 입력하세요"],
    ["agent.approval.typeName", { name: "웹서버" }, "승인하려면 웹서버를 입력하세요"],
    ["agent.approval.typeName", { name: "web" }, "승인하려면 web을(를) 입력하세요"],
    ["terminal.terminalView.openingPort", { port: "/dev/ttyUSB0" }, "포트 /dev/ttyUSB0을 여는 중… (Esc: 취소)"],
    ["terminal.terminalView.openingPort", { port: "COM4" }, "포트 COM4를 여는 중… (Esc: 취소)"],
    ["shell.app.quickSavedToList", { name: "콘솔" }, "'콘솔'을 목록에 저장했습니다"],
    ["shell.app.quickSavedToList", { name: "라우터" }, "'라우터'를 목록에 저장했습니다"],
  ] as const)("%s with %o", (key, args, text) => {
    setLanguage("ko");
    expect(translate(key, args)).toBe(text);
  });
});
