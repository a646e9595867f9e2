import { AckBatch } from "./ackBatch";

function batch() {
  const sent: [string, number, number][] = [];
  const due: (() => void)[] = [];
  const acks = new AckBatch((id, units, seq) => sent.push([id, units, seq]), (run) => due.push(run));
  const endTask = () => due.splice(0).forEach((run) => run());
  return { acks, sent, endTask };
}

describe("AckBatch", () => {
  it("sends what one task acknowledged as one acknowledgement, and each later task anew", () => {
    const t = batch();
    t.acks.add("s1", 0, 5, 1);
    t.acks.add("s1", 0, 3, 2);
    t.acks.add("s1", 0, 7, 3);
    expect(t.sent).toEqual([]);
    t.endTask();
    expect(t.sent).toEqual([["s1", 15, 3]]);
    t.acks.add("s1", 0, 2, 4);
    t.endTask();
    t.endTask();
    expect(t.sent).toEqual([["s1", 15, 3], ["s1", 2, 4]]);
  });

  it.each([
    ["another session", ["s2", 0, 3, 1], [["s1", 5, 1], ["s2", 3, 1]]],
    ["another attachment", ["s1", 1, 3, 9], [["s1", 5, 1], ["s1", 3, 9]]],
    ["a chunk without a sequence number", ["s1", 0, 3, 0], [["s1", 5, 1], ["s1", 3, 0]]],
  ] as const)("never merges across %s, and keeps the order", (_, [id, era, units, seq], expected) => {
    const t = batch();
    t.acks.add("s1", 0, 5, 1);
    t.acks.add(id, era, units, seq);
    t.endTask();
    expect(t.sent).toEqual(expected);
  });

  it("does not merge a chunk after one that had no sequence number", () => {
    const t = batch();
    t.acks.add("s1", 0, 4, 0);
    t.acks.add("s1", 0, 5, 1);
    t.endTask();
    expect(t.sent).toEqual([["s1", 4, 0], ["s1", 5, 1]]);
  });
});
