#include "orv_sftp/compare/merge.hpp"

#include <cmath>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"

namespace orv_sftp::compare {

namespace {

using Picked = std::vector<std::pair<std::string, RawEntry>>;

std::u16string utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(text, i, len);
    i += len;
    if (c > 0xFFFF) {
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
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != S::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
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
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

void classify(const RawEntry& l, const RawEntry& r, bool compare_mtime, double tolerance_sec,
              CompareItem& row) {
  row.left = EntryMeta::of(l);
  row.right = EntryMeta::of(r);
  if (l.kind != r.kind) {
    row.status = Status::TypeMismatch;
    return;
  }
  if (l.kind == FileKind::Dir) {
    row.status = Status::Same;
    return;
  }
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

bool is_safe_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Picked pick(const std::vector<RawEntry>& listing, std::vector<std::string>& skipped) {
  Picked out;
  std::unordered_map<std::string_view, std::size_t> seen;
  out.reserve(listing.size());
  seen.reserve(listing.size());
  for (const RawEntry& entry : listing) {
    if (!is_safe_name(entry.name)) {
      skipped.push_back(entry.name);
      continue;
    }
    if (const auto it = seen.find(entry.name); it != seen.end()) {
      out[it->second].second = entry;
      continue;
    }
    seen.emplace(entry.name, out.size());
    out.emplace_back(entry.name, entry);
  }
  return out;
}

std::unordered_map<std::string, std::vector<std::string>> case_pairs(const Picked& entries) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  for (const auto& [name, entry] : entries) out[lowercase(name)].push_back(name);
  return out;
}

DirMerge merge_dir_fold(std::string_view prefix, const std::vector<RawEntry>& left,
                        const std::vector<RawEntry>& right, bool compare_mtime,
                        double tolerance_sec, const IgnoreMatcher& ignore, CaseMode case_mode) {
  DirMerge out;
  const Picked l = pick(left, out.skipped);
  const Picked r = pick(right, out.skipped);
  std::unordered_map<std::string_view, const RawEntry*> lmap;
  std::unordered_map<std::string_view, const RawEntry*> rmap;
  lmap.reserve(l.size());
  rmap.reserve(r.size());
  for (const auto& [name, entry] : l) lmap.emplace(name, &entry);
  for (const auto& [name, entry] : r) rmap.emplace(name, &entry);

  // Left name -> right name, for names that differ only by case.
  std::unordered_map<std::string_view, std::string_view> pair_of;
  std::unordered_set<std::string_view> paired_right;
  if (case_mode != CaseMode::None) {
    const auto lgroups = case_pairs(l);
    const auto rgroups = case_pairs(r);
    for (const auto& [form, lnames] : lgroups) {
      const auto it = rgroups.find(form);
      if (lnames.size() != 1 || it == rgroups.end() || it->second.size() != 1) continue;
      const std::string& ln = lnames.front();
      const std::string& rn = it->second.front();
      if (ln == rn || rmap.contains(ln) || lmap.contains(rn)) continue;
      // Views into the picked names, which outlive the maps built here.
      pair_of.emplace(lmap.find(ln)->first, rmap.find(rn)->first);
      paired_right.insert(rmap.find(rn)->first);
    }
  }

  const auto rel_of = [prefix](std::string_view name) {
    if (prefix.empty()) return std::string(name);
    std::string rel;
    rel.reserve(prefix.size() + 1 + name.size());
    rel.append(prefix).append("/").append(name);
    return rel;
  };
  const auto ignored = [&ignore](std::string_view name, std::string_view other, const std::string& rel) {
    return matches_any(ignore.names, name) || (!other.empty() && matches_any(ignore.names, other)) ||
           matches_any(ignore.paths, rel);
  };
  const auto add_descend = [&out](const std::string& rel, bool in_left, bool in_right) {
    out.descend.push_back(Descend{rel, in_left, in_right});
  };

  for (const auto& [name, entry] : l) {
    const RawEntry* match = nullptr;
    std::string_view right_name;
    if (const auto it = rmap.find(name); it != rmap.end()) {
      match = it->second;
    } else if (const auto p = pair_of.find(name); p != pair_of.end()) {
      right_name = p->second;
      match = rmap.at(right_name);
    }
    const std::string rel = rel_of(!right_name.empty() && case_mode == CaseMode::Left ? right_name : name);
    if (ignored(name, right_name, rel)) continue;

    CompareItem row;
    row.rel_path = rel;
    if (match != nullptr) {
      classify(entry, *match, compare_mtime, tolerance_sec, row);
      if (!right_name.empty()) row.case_names = CaseNames{name, std::string(right_name)};
      if (entry.kind == FileKind::Dir && match->kind == FileKind::Dir) add_descend(rel, true, true);
    } else {
      row.status = Status::LeftOnly;
      row.left = EntryMeta::of(entry);
      if (entry.kind == FileKind::Dir) add_descend(rel, true, false);
    }
    out.items.push_back(std::move(row));
  }

  for (const auto& [name, entry] : r) {
    if (lmap.contains(name) || paired_right.contains(name)) continue;
    const std::string rel = rel_of(name);
    if (ignored(name, {}, rel)) continue;
    CompareItem row;
    row.rel_path = rel;
    row.status = Status::RightOnly;
    row.right = EntryMeta::of(entry);
    if (entry.kind == FileKind::Dir) add_descend(rel, false, true);
    out.items.push_back(std::move(row));
  }

  out.scanned = left.size() + right.size();
  return out;
}

}  // namespace orv_sftp::compare
