import { applyLanguage } from "../i18n";
import { PromptQueues, SAVE_QUESTION_MS, type PromptAnswers } from "./model";
import { chainLine, groupFingerprint, passwordTexts } from "./texts";
import { offerTypedPassword, takeAnswered } from "./typedPassword";

function queues(onFront: (serverId: string) => void = () => {}) {
  const sent: [string, string, unknown][] = [];
  const answers: PromptAnswers = {
    hostKey: (id, v) => sent.push(["hostKey", id, v]),
    password: (id, v) => sent.push(["password", id, v]),
    passphrase: (id, v) => sent.push(["passphrase", id, v]),
    save: (id, v) => sent.push(["save", id, v]),
  };
  return { q: new PromptQueues(answers, undefined, onFront), sent };
}

beforeEach(() => applyLanguage("en"));

describe("prompt queues", () => {
  it("shows a host key before a password, and a password before a passphrase", () => {
    const front = vi.fn();
    const { q, sent } = queues(front);
    q.passphraseArrived({ requestId: "k1", host: "h" });
    q.passwordArrived({ requestId: "p1", host: "h", serverId: "s1" });
    q.hostKeyArrived({ requestId: "h1", host: "h", port: 22, fingerprint: "SHA256:abc" });
    expect(q.view()).toMatchObject({ hostKey: { requestId: "h1" }, password: null, passphrase: null });
    expect(front).toHaveBeenCalledWith("s1");

    q.answerHostKey("h1", true);
    expect(q.view()).toMatchObject({ hostKey: null, password: { requestId: "p1" }, passphrase: null });
    q.answerPassword("p1", "");
    expect(q.view().passphrase?.requestId).toBe("k1");
    q.answerPassword("p1", "late");
    expect(sent).toEqual([["hostKey", "h1", true], ["password", "p1", ""]]);
  });

  it("answers the next matching password question with an offered password once, and keeps the last answer for the editor", () => {
    const { q, sent } = queues();
    offerTypedPassword("Web.example", "ann", "typed");
    q.passwordArrived({ requestId: "p1", host: "web.example", username: "ann" });
    expect(q.view().password).toBeNull();
    q.passwordArrived({ requestId: "p2", host: "web.example", username: "ann" });
    expect(q.view().password?.requestId).toBe("p2");
    // Another host's question, or one after a rejection, ends the offer without taking it.
    for (const other of [{ host: "db.example", username: "ann" }, { host: "web.example", username: "ann", reason: "rejected" }]) {
      offerTypedPassword("web.example", "ann", "typed");
      q.passwordArrived({ requestId: `x-${other.host}`, ...other });
    }
    q.passwordArrived({ requestId: "p3", host: "web.example", username: "ann" });
    expect(sent).toEqual([["password", "p1", "typed"]]);

    const since = Date.now();
    q.answerPassword("p2", "from the test");
    expect(takeAnswered("web.example", "bob", since)).toBeNull();
    expect(takeAnswered("WEB.example", "ann", since)).toBe("from the test");
    expect(takeAnswered("web.example", "ann", since)).toBeNull();
  });

  it("answers passphrase questions of two tabs one after the other", () => {
    const { q, sent } = queues();
    q.passphraseArrived({ requestId: "a" });
    q.passphraseArrived({ requestId: "b" });
    expect(q.view().passphrase?.requestId).toBe("a");
    q.answerPassphrase("a", null);
    expect(q.view().passphrase?.requestId).toBe("b");
    expect(sent).toEqual([["passphrase", "a", null]]);
  });

  it("brings a connecting terminal forward only for SSH password questions", () => {
    const front = vi.fn();
    const { q } = queues(front);
    q.passwordArrived({ requestId: "r", kind: "rdp", serverId: "desk" });
    q.answerPassword("r", null);
    q.passwordArrived({ requestId: "p", serverId: "web" });
    expect(front.mock.calls).toEqual([["web"]]);
  });

  it("drops a question the back end withdrew, without answering it", () => {
    const { q, sent } = queues();
    q.hostKeyArrived({ requestId: "h1" });
    q.passwordArrived({ requestId: "p1" });
    q.hostKeyArrived({ requestId: "h1", withdraw: true });
    expect(q.view()).toMatchObject({ hostKey: null, password: { requestId: "p1" } });
    expect(sent).toEqual([]);
  });

  it("ignores questions without a request id", () => {
    const { q } = queues();
    q.hostKeyArrived({ host: "h" });
    q.passwordArrived(null);
    expect(q.view()).toMatchObject({ hostKey: null, password: null });
  });

  it("lets a save question go after 120 seconds", () => {
    vi.useFakeTimers();
    try {
      const { q, sent } = queues();
      q.saveArrived({ requestId: "s1", host: "h" });
      expect(q.view().saveStrip?.requestId).toBe("s1");
      vi.advanceTimersByTime(SAVE_QUESTION_MS - 1);
      expect(q.view().saveStrip?.requestId).toBe("s1");
      vi.advanceTimersByTime(1);
      expect(q.view().saveStrip).toBeNull();
      expect(sent).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps the save offer behind host-key and password questions, and its master step on its question", () => {
    const { q, sent } = queues();
    q.saveArrived({ requestId: "s1", needsMaster: true });
    q.passwordArrived({ requestId: "p1" });
    expect(q.view().saveStrip).toBeNull();
    q.answerPassword("p1", "x");
    expect(q.view().saveStrip?.requestId).toBe("s1");
    q.openMaster("s1");
    expect(q.view()).toMatchObject({ saveStrip: null, masterDialog: { requestId: "s1" } });

    q.saveArrived({ requestId: "s2" });
    q.declineSave("s1");
    expect(q.view()).toMatchObject({ masterDialog: null, saveStrip: { requestId: "s2" } });
    q.saveArrived({ requestId: "s3" });
    expect(sent).toEqual([["password", "p1", "x"], ["save", "s1", { answer: "once" }], ["save", "s3", { answer: "once" }]]);
    q.dispose();
  });
});

describe("prompt texts", () => {
  it.each([
    ["SHA256:abcdEFGH+/12xy", "SHA256", ["abcd", "EFGH", "+/12", "xy"]],
    ["  MD5:aa:bb:cc:dd:ee ", "MD5", ["aabb", "ccdd", "ee"]],
    ["ab:cd:ef:01:23", null, ["abcd", "ef01", "23"]],
    ["1abc:ffff", null, ["1abc", "ffff"]],
    ["", null, []],
  ])("groups %j", (text, prefix, groups) => {
    expect(groupFingerprint(text)).toEqual({ prefix, groups });
  });

  it("names the step of a chain of two or more", () => {
    expect(chainLine({ index: 1, total: 2 }, "bastion")).toBe("Via bastion · step 1/2");
    expect(chainLine({ index: 2, total: 3 }, undefined)).toBe("Step 2/3");
    expect(chainLine({ index: 1, total: 1 }, "bastion")).toBeNull();
    expect(chainLine(undefined, undefined)).toBeNull();
  });

  it.each([
    [{ serverName: " Web ", host: "web", port: 22, username: "al", prompt: "Password:" },
      { title: "Web: enter password", note: null, lead: "Password:", target: "al@web:22" }],
    [{ host: "web", reason: "externalFailed", prompt: "p" },
      { title: "Enter manually", target: null, note: expect.stringContaining("Couldn't get the password") }],
    [{ kind: "vnc", serverName: "Desk", host: "d", port: 5900 },
      { title: "Desk VNC password", lead: "Enter the password to connect to Desk.", target: "d:5900", account: null }],
    [{ kind: "rdp", host: "d", port: 3389, username: "bob", reason: "rejected" },
      { title: "RDP password", account: "bob", note: expect.stringContaining("rejected the password") }],
  ])("password dialog texts %#", (question, expected) => {
    expect(passwordTexts({ requestId: "x", ...question })).toMatchObject(expected);
  });
});
