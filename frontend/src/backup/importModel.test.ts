import {
  applyRequest, blockedReason, bulkOffers, defaultAction, fit, initialChoice, kindLine, readAnswer, securityToggle, withAction, withBulk,
  withMode, withSecurity, writes, type Action, type Mode, type Preview, type Row,
} from "./importModel";

const ALL: Action[] = ["import", "keep", "both", "skip"];

function row(key: string, patch: Partial<Row> = {}): Row {
  return {
    key, section: "servers", status: "different", label: key, changes: [], defaultAction: "keep", allowedActions: ALL,
    warnings: [], createsServer: false, security: false, commandReview: false, missingPath: false, ...patch,
  };
}

const HOST_KEY = { before: "SHA256:old", after: "SHA256:new" };

function preview(rows: Row[], patch: Partial<Preview> = {}): Preview {
  const sections = [...new Set(rows.map((r) => r.section))].map((section) => ({
    section, counts: { new: 0, same: 0, different: 0, policy: 0, invalid: 0 }, rows: rows.filter((r) => r.section === section),
  }));
  return { previewId: "p1", source: { kind: "orbackup", path: "/x.orbackup" }, fileName: "x.orbackup", encrypted: true, integrityOk: true, warnings: [], sections, ...patch };
}

describe("default-action table", () => {
  const cases: [string, Partial<Row>, Record<Mode, Action>][] = [
    ["new", { status: "new" }, { merge: "import", preferImported: "import", newOnly: "import", replace: "import" }],
    ["same", { status: "same", defaultAction: "keep" }, { merge: "keep", preferImported: "keep", newOnly: "keep", replace: "import" }],
    ["different", {}, { merge: "keep", preferImported: "import", newOnly: "skip", replace: "import" }],
    ["different host key", { hostKeyChange: HOST_KEY }, { merge: "keep", preferImported: "keep", newOnly: "skip", replace: "keep" }],
    ["security", { status: "new", security: true }, { merge: "skip", preferImported: "skip", newOnly: "skip", replace: "skip" }],
    ["policy", { status: "policy", allowedActions: ["skip"] }, { merge: "skip", preferImported: "skip", newOnly: "skip", replace: "skip" }],
    ["invalid without skip", { status: "invalid", allowedActions: [], defaultAction: "keep" }, { merge: "skip", preferImported: "skip", newOnly: "skip", replace: "skip" }],
    ["different, import not allowed", { allowedActions: ["keep", "skip"] }, { merge: "keep", preferImported: "keep", newOnly: "skip", replace: "keep" }],
  ];
  it.each(cases)("%s", (_, patch, byMode) => {
    const r = row("r", patch);
    for (const mode of Object.keys(byMode) as Mode[]) expect([mode, defaultAction(r, mode)]).toEqual([mode, byMode[mode]]);
  });

  it("fits a wanted action to the row: wanted, default, first allowed, skip", () => {
    expect(fit(row("a", { allowedActions: ["keep", "both"] }), "both")).toBe("both");
    expect(fit(row("a", { allowedActions: ["keep", "both"], defaultAction: "keep" }), "import")).toBe("keep");
    expect(fit(row("a", { allowedActions: ["both", "skip"], defaultAction: "import" }), "keep")).toBe("both");
    expect(fit(row("a", { allowedActions: [] }), "import")).toBe("skip");
  });
});

describe("import choices", () => {
  it("bulk keep-both leaves host-key, security and disabled rows alone", () => {
    const rows = [
      row("plain"), row("hostkey", { hostKeyChange: HOST_KEY }), row("secure", { security: true }),
      row("single", { allowedActions: ["keep"] }), row("fresh", { status: "new" }),
    ];
    const p = preview(rows);
    const bulked = withBulk(initialChoice(p), p.sections[0]!, "both");
    expect(bulked.actions).toMatchObject({ plain: "both", hostkey: "keep", secure: "skip", single: "keep", fresh: "import" });
    expect(bulkOffers(p.sections[0]!)).toEqual(["import", "keep", "both", "skip"]);
    expect(bulkOffers(preview([row("hk", { hostKeyChange: HOST_KEY })]).sections[0]!)).toEqual(["keep", "skip"]);
  });

  it("the security toggle switches usable security rows of every section", () => {
    const p = preview([
      row("s1", { security: true, section: "settings" }), row("s2", { security: true, section: "settings", status: "policy" }),
      row("s3", { security: true, section: "servers" }),
    ]);
    const on = withSecurity(initialChoice(p), p, true);
    expect(on.actions).toMatchObject({ s1: "import", s2: "skip", s3: "import" });
    expect(securityToggle(on, p.sections[0]!)).toEqual({ shown: true, checked: true, disabled: false });
    expect(securityToggle(initialChoice(p), p.sections[0]!).checked).toBe(false);
    const onlyPolicy = preview([row("p", { security: true, status: "policy" })]);
    expect(securityToggle(initialChoice(onlyPolicy), onlyPolicy.sections[0]!)).toEqual({ shown: true, checked: false, disabled: true });
  });

  it("changing the mode resets the chosen actions and the typed word", () => {
    const p = preview([row("a")]);
    const replace = { ...withMode(withAction(initialChoice(p), p.sections[0]!.rows[0]!, "both"), p, "replace"), word: "replace" };
    expect(replace.actions.a).toBe("import");
    const back = withMode(replace, p, "merge");
    expect(back).toMatchObject({ mode: "merge", word: "", actions: { a: "keep" } });
  });

  it("gives the first reason that blocks the apply", () => {
    const unusable = preview([row("x", { status: "policy", allowedActions: ["skip"] }), row("y", { section: "vault", status: "invalid", allowedActions: [] })]);
    expect(initialChoice(unusable).sections.size).toBe(0);
    expect(blockedReason(initialChoice(unusable), unusable, "replace")).toBe("backup.importModel.pickSection");

    const p = preview([row("a"), row("b", { status: "same", defaultAction: "keep" })]);
    const merge = initialChoice(p);
    expect(writes(merge, p)).toBe(0);
    expect(blockedReason(merge, p, "replace")).toBe("backup.importModel.nothingToImport");
    const replace = withMode(merge, p, "replace");
    expect(blockedReason(replace, p, "replace")).toBe("backup.importModel.replaceNeeded");
    expect(blockedReason({ ...replace, word: "Replace" }, p, "replace")).toBe("backup.importModel.replaceNeeded");
    expect(blockedReason({ ...replace, word: "  replace " }, p, "replace")).toBeNull();
    expect(writes(replace, p)).toBe(2);
  });

  it("sends chosen sections in preview order, leaving identical rows out unless replacing", () => {
    const p = preview([
      row("k1", { section: "settings", status: "same", defaultAction: "keep" }), row("k2", { section: "settings", status: "new" }),
      row("v1", { section: "vault" }), row("s1", { section: "servers", allowedActions: ["keep", "skip"] }),
    ]);
    const choice = withAction(initialChoice(p), p.sections[2]!.rows[0]!, "import");
    expect(applyRequest(choice, p)).toEqual({
      mode: "merge", sections: ["settings", "vault", "servers"], actions: { k2: "import", v1: "keep", s1: "keep" }, clearMissingPaths: true,
    });
    expect(Object.keys(applyRequest(withMode(choice, p, "replace"), p).actions)).toEqual(["k1", "k2", "v1", "s1"]);
  });
});

describe("preview answer", () => {
  it("reads the three kinds and the kind line", () => {
    expect(readAnswer({ kind: "needsPassword" })).toEqual({ kind: "needsPassword", error: "" });
    expect(readAnswer({ kind: "needsPassword", error: "Wrong." })).toEqual({ kind: "needsPassword", error: "Wrong." });
    expect(readAnswer({ kind: "vaultLocked" })).toEqual({ kind: "vaultLocked" });
    expect(readAnswer({ kind: "other" })).toBeNull();
    const answer = readAnswer({
      kind: "preview", previewId: "abc", source: { kind: "putty", path: "/s.reg" }, fileName: "s.reg", encrypted: false, integrityOk: true,
      warnings: ["w"], kindCounts: { ssh: 3, rdp: 0, vnc: 1, serial: 0 }, skipped: [{ label: "Telnet", count: 2 }, { label: "Raw", count: 0 }],
      sections: [{ section: "servers", counts: { new: 1, same: 0, different: 0, policy: 0, invalid: 0 }, rows: [{ key: "s:1", status: "new", label: "<b>web</b>", allowedActions: ["import", "skip"], defaultAction: "import" }] }, { section: "bogus", rows: [] }],
    });
    if (answer?.kind !== "preview") throw new Error("no preview");
    expect(answer.preview.sections.map((s) => s.section)).toEqual(["servers"]);
    expect(answer.preview.sections[0]!.rows[0]!.label).toBe("<b>web</b>");
    expect(kindLine(answer.preview, (list) => `Skipped: ${list}`)).toBe("SSH 3 · VNC 1 · Skipped: Telnet 2");
    expect(kindLine(preview([]), (list) => list)).toBe("");
  });
});
