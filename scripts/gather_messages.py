#!/usr/bin/env python3
"""Gather message texts from markdown documents into the message catalogues.

usage: gather_messages.py [--prefix be.] [--catalogues DIR] [--dry-run] FILE.md...

A message is a quoted or back-quoted key that starts with the prefix, written
with its English and Korean texts in one of these shapes:

  tables    a row whose header names a key column ("Key", "Message key", ...)
            and "English" / "Korean" columns; a column headed like
            "Message key: English / Korean" holds all three, inline
  inline    "key" (English "text", Korean "텍스트")    "key" ("text" / "텍스트")
            "key" ("text"; Korean "텍스트")           "key": "text" / "텍스트"
            "key" ("text")    "key": "text"    (English only)
            and, later in the same sentence run, English "text", Korean "텍스트"
            or ("text" / "텍스트") when no other quoted text comes between.

The catalogue folder holds <lang>/<namespace>.json for "en" and "ko"; the
namespace of "be.api.x" is "be-api". Existing texts are never replaced: a key
that is already in a catalogue keeps its text, and a text that is missing is
added. Both languages always get the same keys, sorted; a key whose Korean
text is not known yet gets an empty one (it renders in English until filled
in). What could not be settled is listed on standard error.
"""
import argparse
import collections
import json
import os
import re
import sys

QUOTED = r'"((?:[^"\\]|\\.)*)"'
HANGUL = re.compile(r"[\uac00-\ud7a3]")


def unescape(text):
    return re.sub(r'\\(["\\|])', r"\1", text)


class Gatherer:
    def __init__(self, prefix):
        self.prefix = prefix
        key_body = re.escape(prefix) + r"[A-Za-z0-9_.]*[A-Za-z0-9_]"
        self.key_re = re.compile(r'(?:"(%s)"|`(%s)`)' % (key_body, key_body))
        self.found = collections.OrderedDict()  # key -> {"en": text, "ko": text}
        self.mentioned = collections.OrderedDict()  # key -> first place
        self.conflicts = []
        self.partial = []  # cells with more than one quoted text: check by hand

    # ---- recording -----------------------------------------------------------

    def note(self, key, where):
        self.mentioned.setdefault(key, where)

    def record(self, key, lang, text, where):
        if text is None:
            return
        text = unescape(text)
        if text == "" or self.key_re.fullmatch('"%s"' % text):
            return
        if lang == "en" and HANGUL.search(text):
            lang = "ko"  # English texts hold no Hangul; the shape was misread
        entry = self.found.setdefault(key, {})
        old = entry.get(lang)
        if old is None:
            entry[lang] = text
        elif old != text:
            self.conflicts.append((key, lang, old, text, where))

    # ---- inline shapes --------------------------------------------------------

    IMMEDIATE = [
        (re.compile(r'\s*\(\s*English\s+%s\s*[,;]\s*(?:and\s+)?Korean\s+%s\s*\)' % (QUOTED, QUOTED)), ("en", "ko")),
        (re.compile(r'\s*\(\s*%s\s*/\s*%s\s*\)' % (QUOTED, QUOTED)), ("en", "ko")),
        (re.compile(r'\s*\(\s*%s\s*[,;]\s*Korean\s+%s\s*\)' % (QUOTED, QUOTED)), ("en", "ko")),
        (re.compile(r'\s*:\s*%s\s*/\s*%s' % (QUOTED, QUOTED)), ("en", "ko")),
        (re.compile(r'\s*\(\s*English\s+%s\s*\)' % QUOTED), ("en",)),
        (re.compile(r'\s*\(\s*%s\s*\)' % QUOTED), ("en",)),
        (re.compile(r'\s*:\s*%s' % QUOTED), ("en",)),
        (re.compile(r'\s+%s\s*\(\s*%s\s*\)' % (QUOTED, QUOTED)), ("en", "ko")),
        (re.compile(r'\s+%s' % QUOTED), ("en?",)),
        (re.compile(r'\s*,\s*%s' % QUOTED), ("en?",)),
        (re.compile(r'\s*\(\s*English[^")]*\)\s*/\s*%s' % QUOTED), ("ko",)),
    ]
    DISTANT = [
        (re.compile(r'English\s+%s(?:\s*[,;]\s*(?:and\s+)?Korean\s+%s)?' % (QUOTED, QUOTED)), ("en", "ko")),
        (re.compile(r'\(\s*%s\s*/\s*%s\s*\)' % (QUOTED, QUOTED)), ("en", "ko")),
        (re.compile(r'\(\s*%s\s*;\s*Korean\s+%s\s*\)' % (QUOTED, QUOTED)), ("en", "ko")),
    ]
    DISTANT_REACH = 200
    KOREAN_AFTER = re.compile(r'\s*[,;]?\s*\([^"()]*\bKorean\s+%s' % QUOTED)
    TEXT_OF = re.compile(r'\b(English|Korean) text of\s*$', re.IGNORECASE)
    TEXT_FOR = re.compile(r'%s\s+for\s*$' % QUOTED)

    def inline(self, text, where):
        matches = list(self.key_re.finditer(text))
        for m in matches:
            key = m.group(1) or m.group(2)
            self.note(key, where)
            rest = text[m.end():]
            before = text[: m.start()]
            # 'the Korean text of "key", "텍스트"' and '"text" for "key"'
            named = self.TEXT_OF.search(before)
            if named:
                got = re.match(r'\s*,\s*%s' % QUOTED, rest)
                lang = "en" if named.group(1).lower() == "english" else "ko"
                if got and (lang == "en" or HANGUL.search(got.group(1))):
                    self.record(key, lang, got.group(1), where)
                    continue
            got = self.TEXT_FOR.search(before)
            if got:
                self.record(key, "en", got.group(1), where)
                continue
            if self._try(self.IMMEDIATE, rest, key, where):
                continue
            # Further on: only up to the first quoted text, so that a text is
            # never taken across another quoted name.
            quote = rest.find('"')
            if quote < 0 or quote > self.DISTANT_REACH:
                continue
            # The first quoted text must open one of the shapes, introduced by
            # "English " or by "(" right before it.
            for pattern, langs in self.DISTANT:
                intro = "English" if pattern.pattern.startswith("English") else "("
                at = rest.rfind(intro, 0, quote + 1)
                got = pattern.match(rest, at) if at >= 0 else None
                if got:
                    for lang, value in zip(langs, got.groups()):
                        self.record(key, lang, value, where)
                    break

    def _try(self, patterns, rest, key, where):
        for pattern, langs in patterns:
            got = pattern.match(rest)
            if got:
                values = got.groups()
                if len(langs) == 2 and not HANGUL.search(values[1] or "") and HANGUL.search(values[0] or ""):
                    values = (values[1], values[0])
                if langs == ("en?",):
                    # A bare quoted word after a key is as often a value as a
                    # text; take it only when it reads like a sentence.
                    if not re.search(r"[ {]", values[0]):
                        continue
                    langs = ("en",)
                if langs == ("en",):
                    # '"key": "text" (rendered ...; Korean "텍스트")'
                    after = self.KOREAN_AFTER.match(rest, got.end())
                    if after:
                        langs, values = ("en", "ko"), (values[0], after.group(1))
                for lang, value in zip(langs, values):
                    self.record(key, lang, value, where)
                return True
        return False

    # ---- tables ---------------------------------------------------------------

    @staticmethod
    def cells(row):
        body = row.strip()
        if body.startswith("|"):
            body = body[1:]
        if body.endswith("|") and not body.endswith("\\|"):
            body = body[:-1]
        if body.count('"') % 2 == 0:
            out, cur, in_quote, i = [], [], False, 0
            while i < len(body):
                c = body[i]
                if c == "\\" and i + 1 < len(body):
                    cur.append(body[i : i + 2])
                    i += 2
                    continue
                if c == '"':
                    in_quote = not in_quote
                if c == "|" and not in_quote:
                    out.append("".join(cur))
                    cur = []
                else:
                    cur.append(c)
                i += 1
            out.append("".join(cur))
        else:
            out = re.split(r"(?<!\\)\|", body)
        return [c.strip() for c in out]

    def table(self, header, rows, where):
        heads = [h.lower() for h in self.cells(header)]
        key_col = next((i for i, h in enumerate(heads) if "key" in h), None)
        # "Key (after be.desktop.shell)": the column holds the last segments only
        base = None
        if key_col is not None:
            got = re.search(r"after\s+[`\"]?(%s[A-Za-z0-9_.]*[A-Za-z0-9_])" % re.escape(self.prefix),
                            self.cells(header)[key_col])
            base = got.group(1) if got else None
        en_col = next((i for i, h in enumerate(heads) if "english" in h), None)
        ko_col = next((i for i, h in enumerate(heads) if "korean" in h), None)
        for line_no, row in rows:
            cells = self.cells(row)
            here = "%s:%d" % (where, line_no)
            plain_cols = en_col is None or (key_col is not None and key_col == en_col)
            if plain_cols:
                for cell in cells:
                    self.inline(cell, here)
                continue
            if base is not None and key_col < len(cells):
                word = re.fullmatch(r'[`"]?([A-Za-z0-9_.]+)[`"]?', cells[key_col])
                if word:
                    cells[key_col] = '"%s.%s"' % (base, word.group(1))
            col = key_col
            if col is None or col >= len(cells) or not self.key_re.search(cells[col]):
                col = next((i for i, c in enumerate(cells) if self.key_re.search(c)), None)
            if col is None:
                continue
            keys = []
            for m in self.key_re.finditer(cells[col]):
                k = m.group(1) or m.group(2)
                self.note(k, here)
                if k not in keys:
                    keys.append(k)
            for i, cell in enumerate(cells):
                if i not in (col, en_col, ko_col):
                    self.inline(cell, here)
            if len(keys) != 1:
                continue
            for lang, c in (("en", en_col), ("ko", ko_col)):
                if c is None or c >= len(cells):
                    continue
                texts = re.findall(QUOTED, cells[c])
                if texts and not self.key_re.fullmatch('"%s"' % texts[0]):
                    self.record(keys[0], lang, texts[0], here)
                    if len(texts) > 1:
                        self.partial.append((keys[0], lang, here))

    # ---- documents ------------------------------------------------------------

    def document(self, path):
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        name = os.path.basename(path)
        rule = re.compile(r"^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$")
        i = 0
        while i < len(lines):
            line = lines[i]
            if line.lstrip().startswith("|") and i + 1 < len(lines) and rule.match(lines[i + 1]):
                rows = []
                j = i + 2
                while j < len(lines) and lines[j].lstrip().startswith("|"):
                    rows.append((j + 1, lines[j]))
                    j += 1
                self.table(line, rows, name)
                i = j
                continue
            if self.prefix in line:
                self.inline(line, "%s:%d" % (name, i + 1))
            i += 1


def namespace_of(key):
    parts = key.split(".")
    return "-".join(parts[:2])


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f, object_pairs_hook=collections.OrderedDict)
    except FileNotFoundError:
        return collections.OrderedDict()


def main():
    ap = argparse.ArgumentParser(description="Gather message texts from markdown tables and prose.")
    ap.add_argument("files", nargs="+")
    ap.add_argument("--prefix", default="be.")
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--catalogues", default=os.path.join(here, "..", "libs", "orv-i18n", "catalogues"))
    ap.add_argument("--dry-run", action="store_true", help="report only; write nothing")
    args = ap.parse_args()

    g = Gatherer(args.prefix)
    for path in args.files:
        g.document(path)

    namespaces = sorted({namespace_of(k) for k in list(g.found) + list(g.mentioned)})
    added = collections.Counter()
    untranslated = []
    for ns in namespaces:
        files = {lang: os.path.join(args.catalogues, lang, ns + ".json") for lang in ("en", "ko")}
        cats = {lang: load(p) for lang, p in files.items()}
        keys = set(cats["en"]) | set(cats["ko"])
        keys |= {k for k, v in g.found.items() if namespace_of(k) == ns and (v.get("en") or v.get("ko"))}
        if not keys:
            continue
        out = {"en": collections.OrderedDict(), "ko": collections.OrderedDict()}
        for key in sorted(keys):
            for lang in ("en", "ko"):
                old = cats[lang].get(key)
                new = g.found.get(key, {}).get(lang)
                if old:
                    out[lang][key] = old
                elif new:
                    out[lang][key] = new
                    added[lang] += 1
                else:
                    out[lang][key] = old if old is not None else ""
                if not out[lang][key]:
                    untranslated.append((lang, key))
        if args.dry_run:
            continue
        for lang, path in files.items():
            if out[lang] == cats[lang] and list(out[lang]) == list(cats[lang]):
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            tmp = path + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                f.write(json.dumps(out[lang], ensure_ascii=False, indent=2) + "\n")
            os.replace(tmp, path)

    textless = [(k, w) for k, w in g.mentioned.items() if not g.found.get(k)]
    known = set()
    for ns in namespaces:
        known |= set(load(os.path.join(args.catalogues, "en", ns + ".json")))
    textless = [(k, w) for k, w in textless if k not in known]

    print("texts added: en %d, ko %d" % (added["en"], added["ko"]), file=sys.stderr)
    for key, lang, old, new, where in g.conflicts:
        print("conflict %s (%s) at %s: kept %r, not %r" % (key, lang, where, old, new), file=sys.stderr)
    for key, lang, where in g.partial:
        print("check %s (%s) at %s: only the first quoted text was taken" % (key, lang, where), file=sys.stderr)
    for lang, key in untranslated:
        print("empty %s text: %s" % (lang, key), file=sys.stderr)
    for key, where in textless:
        print("no text found: %s (first at %s)" % (key, where), file=sys.stderr)


if __name__ == "__main__":
    main()
