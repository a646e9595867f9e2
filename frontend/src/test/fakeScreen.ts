import type { Screen } from "../terminal/session";

/** A screen that records what was written and completes each write when `flush` runs. */
export function fakeScreen(): Screen & { out: string[]; flush(): void; text(): string } {
  const waiting: (() => void)[] = [];
  const screen = {
    cols: 80, rows: 24, out: [] as string[],
    write(text: string, done?: () => void) {
      screen.out.push(text);
      if (done) waiting.push(done);
    },
    flush() {
      for (const done of waiting.splice(0)) done();
    },
    text() {
      return screen.out.join("");
    },
    fit() {},
    resize(cols: number, rows: number) {
      screen.cols = cols;
      screen.rows = rows;
    },
    serialize() {
      return "SCREEN";
    },
    writeConnectingLine(text: string) {
      screen.out.push(`connecting:${text}`);
    },
    writeBanner(text: string) {
      screen.write(text);
    },
    eraseConnectingLine() {
      screen.out.push("erase");
    },
  };
  return screen;
}

export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}
