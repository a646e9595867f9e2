import { describe, expect, it } from "vitest";
import { parseFilter, type FilterSubject } from "./filter";

const server = (over: Partial<FilterSubject> = {}): FilterSubject => ({
  tags: [], environment: null, name: "web-1", host: "10.0.0.1", groupPath: "", ...over,
});

const accepts = (text: string, s: FilterSubject) => {
  const r = parseFilter(text);
  if (!r.ok) throw new Error(`not valid: ${text}`);
  return r.test(s);
};

describe("parseFilter", () => {
  it.each([
    ["", server(), true],
    ["env=prod AND role=web", server({ environment: "prod", tags: ["role=web"] }), true],
    ["env=prod AND role=web", server({ environment: "prod", tags: ["role:web"] }), false],
    ["env=prod AND role:web", server({ environment: "prod", tags: ["role:web"] }), true],
    ["env=prod AND role=web", server({ environment: "stage", tags: ["role=web"] }), false],
    ["tag:web", server({ tags: ["WEB"] }), true],
    ["NOT (env=prod OR env=stage)", server(), true],
    ["not (env=prod or env=stage)", server({ environment: "stage" }), false],
    ["env=prod", server(), false],
    ["name~10.0", server(), true],
    ["name=10.0", server(), false],
    ["NAME=WEB", server(), true],
    ["group=/Prod/", server({ groupPath: "Prod" }), true],
    ["group=/Prod/", server({ groupPath: "Prod/Web" }), true],
    ["group=\\prod\\web", server({ groupPath: "Prod/Web" }), true],
    ["group=/Prod/", server({ groupPath: "Production" }), false],
    ["env=dev OR env=test AND tag:x", server({ environment: "dev" }), true],
    ["(env=dev OR env=test) AND tag:x", server({ environment: "dev" }), false],
  ])("%s", (text, s, expected) => {
    expect(accepts(text, s)).toBe(expected);
  });

  it.each([
    ["env=prod env=dev", "common.batchFilter.needAndOr", "env=dev"],
    ["env=prod AND", "common.batchFilter.needCondition", undefined],
    ["(env=prod", "common.batchFilter.missingCloseParen", undefined],
    ["env=prod )", "common.batchFilter.unmatchedCloseParen", undefined],
    [")", "common.batchFilter.unmatchedCloseParen", undefined],
    ["(env=prod env=dev)", "common.batchFilter.needAndOr", "env=dev"],
    ["OR env=prod", "common.batchFilter.needConditionBefore", "OR"],
    ["env=", "common.batchFilter.noValue", "env="],
    ["group=//", "common.batchFilter.noValue", "group=//"],
    ["host~web", "common.batchFilter.tildeOnlyName", "host~web"],
    ["1abc=2", "common.batchFilter.unknownConditionHelp", "1abc=2"],
    ["env=prod AND 1abc=2 AND (", "common.batchFilter.unknownConditionHelp", "1abc=2"],
  ])("%s is refused", (text, key, token) => {
    const r = parseFilter(text);
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error).toEqual({ key, ...(token !== undefined ? { args: { token } } : {}) });
  });
});
