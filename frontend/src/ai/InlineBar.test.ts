import { placement } from "./InlineBar";

describe("inline AI bar placement", () => {
  it.each([
    [{ top: 20, bottom: 40, hostHeight: 400 }, { top: 44 }],
    [{ top: 20, bottom: 40, hostHeight: 210 }, { top: 44 }],
    [{ top: 380, bottom: 400, hostHeight: 420 }, { bottom: 44 }],
    [{ top: 418, bottom: 420, hostHeight: 420 }, { bottom: 6 }],
    [null, { bottom: 8 }],
  ])("cursor box %j gives %j", (box, expected) => {
    expect(placement(box)).toEqual(expected);
  });
});
