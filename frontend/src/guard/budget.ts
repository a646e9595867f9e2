/** A guard call waited for at most a while: how long a check may keep input held. */
export const CHECK_BUDGET_MS = 5000;

export const TIMED_OUT = Symbol("timeout");

/** The promise's value, or TIMED_OUT when it did not settle in time; a rejection passes through. */
export function within<T>(promise: Promise<T>, ms: number): Promise<T | typeof TIMED_OUT> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => resolve(TIMED_OUT), ms);
    promise.then((v) => (clearTimeout(timer), resolve(v)), (e: unknown) => (clearTimeout(timer), reject(e)));
  });
}
