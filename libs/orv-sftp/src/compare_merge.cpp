/*
 * Compares two listings of one folder and produces a row for each entry left after filtering, plus
 * the subfolders to visit next. merge_dir_fold first reduces each listing with pick, then pairs
 * entries by exact name and, if asked, by lowercase form. Paired entries go through classify, and
 * unpaired ones become one-sided rows, left side first. It does not recurse: the folders in
 * descend are left to the caller. The intermediate structures point into the two listings, which
 * must therefore stay unchanged during the call.
 */
#include "orv_sftp/compare/merge.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"

namespace orv_sftp::compare {

namespace {

// The usable entries of one listing: in first-seen order, a repeated name
// taking its latest entry, and by name for the other side's look-ups.
struct Picked {
  std::vector<const RawEntry*> order;
  // Sorted by name with no repeats once pick has finished; find and namesakes both depend on that.
  std::vector<std::pair<std::string_view, const RawEntry*>> by_name;
  const RawEntry* find(std::string_view name) const;
};

std::u16string utf16(std::string_view text) {
  std::u16string out;
  // The byte count is enough room, since no UTF-8 character takes more UTF-16 units than bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(text, i, len);
    i += len;
    if (c > 0xFFFF) {
      // For U+1F600 the offset is 0xF600: its upper bits give 0xD83D and its lower ten bits give
      // 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// One star backtrack point is enough: a later star supersedes an earlier one.
template <class S>
bool glob(const S& pattern, const S& text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = S::npos;
  std::size_t mark = 0;
  while (t < text.size()) {
    // The star is tested before equality, so a star in the pattern is a wildcard even where the
    // text has a star too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != S::npos) {
      // On a mismatch the last star takes in one more unit and matching resumes after it. With
      // "a*b" on "aab", "b" fails at index 1, the mark moves to 2, and "b" then matches there.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so the match holds if nothing but stars was left in the pattern.
  return p == pattern.size();
}

std::string lowercase(const std::string& name) {
  if (orv_core::ascii::is_ascii(name)) {
    std::string out = name;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    return out;
  }
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // The root locale keeps the mapping independent of the user's language, so the same two names
  // pair up on every machine.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

void classify(const RawEntry& l, const RawEntry& r, bool compare_mtime, double tolerance_sec,
              CompareItem& row) {
  // Both sides are stored before the early returns, so each two-sided row carries its metadata
  // whatever its status.
  row.left = EntryMeta::of(l);
  row.right = EntryMeta::of(r);
  if (l.kind != r.kind) {
    row.status = Status::TypeMismatch;
    return;
  }
  // Folders that pair up count as the same whatever their times; differences inside them show up
  // in the rows of their own listing.
  if (l.kind == FileKind::Dir) {
    row.status = Status::Same;
    return;
  }
  // The times are in milliseconds and the tolerance in seconds. With a tolerance of 2, a gap of
  // 2000 is still the same and 2001 is beyond.
  const double delta = l.mtime - r.mtime;
  // NaN compares false, so a missing time is never beyond the tolerance.
  const bool beyond = compare_mtime && std::fabs(delta) > tolerance_sec * 1000;
  const bool size_differs = l.size != r.size;
  if (!size_differs && !beyond) {
    row.status = Status::Same;
    return;
  }
  row.status = Status::Different;
  row.size_differs = size_differs;
  // Stays unset when the sizes alone differ, so a row can be Different without naming a newer
  // side.
  if (beyond) row.newer = delta > 0 ? Newer::Left : Newer::Right;
}

bool matches_any(const std::vector<std::string>& patterns, std::string_view text) {
  for (const std::string& pattern : patterns)
    if (glob_match(pattern, text)) return true;
  return false;
}

}  // namespace

IgnoreMatcher IgnoreMatcher::from(const std::vector<std::string>& patterns) {
  IgnoreMatcher out;
  for (const std::string& pattern : patterns)
    (pattern.find('/') == std::string::npos ? out.names : out.paths).push_back(pattern);
  return out;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  if (orv_core::ascii::is_ascii(pattern) && orv_core::ascii::is_ascii(text)) return glob(pattern, text);
  return glob(utf16(pattern), utf16(text));
}

// Accepts a name only if it can be a single path component; "..", for instance, would make the
// relative path point outside the folder.
bool is_safe_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

namespace {

Picked pick(const std::vector<RawEntry>& listing, std::vector<std::string>& skipped) {
  Picked out;
  out.by_name.reserve(listing.size());
  for (std::size_t i = 0; i < listing.size(); ++i) {
    if (is_safe_name(listing[i].name)) out.by_name.emplace_back(listing[i].name, &listing[i]);
    else skipped.push_back(listing[i].name);
  }
  // Equal names end up side by side in listing order (the entries' places
  // break ties, which spares a stable sort its buffer): the first keeps its
  // place in the order and takes the entry of the last.
  std::sort(out.by_name.begin(), out.by_name.end(), [](const auto& a, const auto& b) {
    if (const int c = a.first.compare(b.first); c != 0) return c < 0;
    return a.second < b.second;
  });
  // One slot per listing entry, left null for rejected names and later repeats. For the names a,
  // b, a the slots become third entry, second entry, null, so the order is a with its latest data,
  // then b.
  std::vector<const RawEntry*> latest(listing.size(), nullptr);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.by_name.size();) {
    std::size_t j = i;
    while (j + 1 < out.by_name.size() && out.by_name[j + 1].first == out.by_name[i].first) ++j;
    const RawEntry* first = out.by_name[i].second;
    latest[static_cast<std::size_t>(first - listing.data())] = out.by_name[j].second;
    // Compacts in place: kept never runs ahead of i, so no unread pair is overwritten.
    out.by_name[kept++] = {out.by_name[i].first, out.by_name[j].second};
    i = j + 1;
  }
  out.by_name.resize(kept);
  out.order.reserve(kept);
  for (const RawEntry* entry : latest) {
    if (entry != nullptr) out.order.push_back(entry);
  }
  return out;
}

const RawEntry* Picked::find(std::string_view name) const {
  const auto it = std::lower_bound(by_name.begin(), by_name.end(), name,
                                   [](const auto& e, std::string_view n) { return e.first < n; });
  return it != by_name.end() && it->first == name ? it->second : nullptr;
}

// For every picked entry of `l` its namesake in `r`, by its place in the
// left listing, and which picked entries of `r` have one: both name lists
// are sorted, so one pass over the two finds every pair.
struct Namesakes {
  std::vector<const RawEntry*> of_left;
  std::vector<bool> right_has;
};

Namesakes namesakes(const Picked& l, const std::vector<RawEntry>& left, const Picked& r,
                    const std::vector<RawEntry>& right) {
  Namesakes out{std::vector<const RawEntry*>(left.size(), nullptr), std::vector<bool>(right.size(), false)};
  auto a = l.by_name.begin();
  auto b = r.by_name.begin();
  while (a != l.by_name.end() && b != r.by_name.end()) {
    // Must be the same byte order that pick sorts by, or the pass would step over pairs.
    const int order = a->first.compare(b->first);
    if (order < 0) {
      ++a;
    } else if (order > 0) {
      ++b;
    } else {
      // The slot is that of the latest entry for the name, the same pointer that Picked::order
      // holds, so the merge loop finds it by the same subtraction.
      out.of_left[static_cast<std::size_t>(a->second - left.data())] = b->second;
      out.right_has[static_cast<std::size_t>(b->second - right.data())] = true;
      ++a;
      ++b;
    }
  }
  return out;
}

std::unordered_map<std::string, std::vector<std::string>> case_pairs(const Picked& entries) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  // A group with several names means the case-insensitive form is ambiguous on that side.
  for (const RawEntry* entry : entries.order) out[lowercase(entry->name)].push_back(entry->name);
  return out;
}

}  // namespace

DirMerge merge_dir_fold(std::string_view prefix, const std::vector<RawEntry>& left,
                        const std::vector<RawEntry>& right, bool compare_mtime,
                        double tolerance_sec, const IgnoreMatcher& ignore, CaseMode case_mode) {
  DirMerge out;
  const Picked l = pick(left, out.skipped);
  const Picked r = pick(right, out.skipped);

  // Left name -> right name, for names that differ only by case.
  std::unordered_map<std::string_view, std::string_view> pair_of;
  std::unordered_set<std::string_view> paired_right;
  if (case_mode != CaseMode::None) {
    const auto lgroups = case_pairs(l);
    const auto rgroups = case_pairs(r);
    for (const auto& [form, lnames] : lgroups) {
      const auto it = rgroups.find(form);
      // Pairs only when the form is unique on both sides. With "A" and "a" on the left and "a" on
      // the right, "a" pairs by exact name and "A" stays left-only.
      if (lnames.size() != 1 || it == rgroups.end() || it->second.size() != 1) continue;
      const std::string& ln = lnames.front();
      const std::string& rn = it->second.front();
      if (ln == rn || r.find(ln) || l.find(rn)) continue;
      // Views into the listings' names, which outlive the maps built here.
      pair_of.emplace(l.find(ln)->name, r.find(rn)->name);
      paired_right.insert(r.find(rn)->name);
    }
  }

  const auto rel_of = [prefix](std::string_view name) {
    // At the top level the prefix is empty and the path gets no leading slash.
    if (prefix.empty()) return std::string(name);
    std::string rel;
    rel.reserve(prefix.size() + 1 + name.size());
    rel.append(prefix).append("/").append(name);
    return rel;
  };
  // Either side's spelling is enough for a name pattern to drop a case pair, while path patterns
  // see just the one spelling chosen for the row.
  const auto ignored = [&ignore](std::string_view name, std::string_view other, const std::string& rel) {
    return matches_any(ignore.names, name) || (!other.empty() && matches_any(ignore.names, other)) ||
           matches_any(ignore.paths, rel);
  };
  const auto add_descend = [&out](const std::string& rel, bool in_left, bool in_right) {
    out.descend.push_back(Descend{rel, in_left, in_right});
  };

  const Namesakes same = namesakes(l, left, r, right);
  // An upper bound, reached when nothing pairs up and nothing is ignored.
  out.items.reserve(l.order.size() + r.order.size());
  for (const RawEntry* left_entry : l.order) {
    const RawEntry& entry = *left_entry;
    const std::string_view name = entry.name;
    std::string_view right_name;
    const RawEntry* match = same.of_left[static_cast<std::size_t>(left_entry - left.data())];
    if (match == nullptr && !pair_of.empty()) {
      if (const auto p = pair_of.find(name); p != pair_of.end()) {
        right_name = p->second;
        match = r.find(right_name);
      }
    }
    // For "Readme" on the left and "README" on the right, CaseMode::Left puts "README" in the
    // path; otherwise the left spelling is used.
    std::string rel = rel_of(!right_name.empty() && case_mode == CaseMode::Left ? right_name : name);
    // Leaving before add_descend means an ignored folder is not queued, so its contents are not
    // listed through this merge.
    if (ignored(name, right_name, rel)) continue;

    CompareItem& row = out.items.emplace_back();
    if (match != nullptr) {
      classify(entry, *match, compare_mtime, tolerance_sec, row);
      if (!right_name.empty()) row.case_names = CaseNames{std::string(name), std::string(right_name)};
      // Folders are queued for both sides only if both are folders; a type mismatch queues
      // neither.
      if (entry.kind == FileKind::Dir && match->kind == FileKind::Dir) add_descend(rel, true, true);
    } else {
      row.status = Status::LeftOnly;
      row.left = EntryMeta::of(entry);
      if (entry.kind == FileKind::Dir) add_descend(rel, true, false);
    }
    // Moved last, because add_descend still needs the path above.
    row.rel_path = std::move(rel);
  }

  for (const RawEntry* right_entry : r.order) {
    const RawEntry& entry = *right_entry;
    const std::string_view name = entry.name;
    // Entries with a partner were dealt with in the left pass. This holds for ignored pairs too,
    // which would otherwise come back as right-only rows.
    if (same.right_has[static_cast<std::size_t>(right_entry - right.data())] || paired_right.contains(name)) continue;
    std::string rel = rel_of(name);
    if (ignored(name, {}, rel)) continue;
    CompareItem& row = out.items.emplace_back();
    row.status = Status::RightOnly;
    row.right = EntryMeta::of(entry);
    if (entry.kind == FileKind::Dir) add_descend(rel, false, true);
    row.rel_path = std::move(rel);
  }

  // Counts the raw listings, including skipped, repeated and ignored entries, so it can exceed the
  // number of rows.
  out.scanned = left.size() + right.size();
  return out;
}

}  // namespace orv_sftp::compare
