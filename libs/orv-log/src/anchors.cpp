/*
 * Compares lines kept outside the log directory, anchor records and copies of event lines, with
 * the local day files. check_anchors takes a day and a sequence number from a line and has Local
 * fetch that day, whose lines stay cached for the whole call. An anchor is held against the chain
 * value of the local line, a copy against its full text. Results are tallied per input file and
 * for the report as a whole, which to_json writes out.
 */
#include "orv_log/anchors.hpp"

#include <map>

#include "orv_i18n/message.hpp"
#include "orv_log/chain.hpp"
#include "orv_log/dayfile.hpp"
#include "lines.hpp"

namespace orv_log::anchors {
namespace {

// The result is a view into the text behind `s`, which must outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The local day files, read once each.
class Local {
 public:
  explicit Local(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // The lines of a day, or null when its file is missing.
  const std::vector<std::string>* day(const std::string& day) {
    auto it = days_.find(day);
    if (it == days_.end()) {
      std::optional<std::vector<std::string>> lines;
      // The day comes out of the file being checked, so it must be a real calendar day before it
      // becomes part of a path.
      if (dayfile::is_day(day)) {
        if (auto text = lines::read(dir_ / dayfile::file_name(day))) {
          lines.emplace();
          // Copied into strings of their own, since `text` ends with this block while the cache
          // lives on.
          for (auto l : lines::split(*text)) lines->emplace_back(l);
        }
      }
      // A missing day is stored as nullopt too, so its file is not tried again. Map nodes do not
      // move, so pointers handed out earlier stay valid when days are added.
      it = days_.emplace(day, std::move(lines)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  std::filesystem::path dir_;
  std::map<std::string, std::optional<std::vector<std::string>>> days_;
};

std::string problem_text(std::string_view kind, const std::string& day, std::size_t seq) {
  // `kind` completes the message key, "changed" giving "be.log.anchor.changed", so a new kind
  // needs a text under its own key.
  std::string key = "be.log.anchor.";
  key += kind;
  return orv_i18n::Msg(key).arg("day", day).arg("seq", seq).render();
}

// A text member, or `fallback` when it is missing or of another type: anchor
// files and syslog copies come from elsewhere.
std::string text_member(const orv_core::Json& obj, const char* key, std::string fallback = {}) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string bare_name(const std::filesystem::path& p) {
  auto name = p.filename().string();
  return name;
}

// Whether the local line carries `hash` as its chain value, and (as far as
// a key is at hand) really hashes to it.
bool holds_hash(std::string_view line, const std::string& hash, key::KeySource* keys) {
  auto split = chain::split(line);
  if (!split || split->second != hash) return false;
  auto obj = orv_core::json::parse(line);
  if (!obj || !obj->is_object()) return false;
  auto mode = chain::parse_mode(text_member(*obj, "chain"));
  if (!mode || *mode == chain::Mode::None) return false;
  if (*mode == chain::Mode::Sha256) return chain::value(split->first, *mode, {}) == hash;
  auto k = keys ? keys->find(text_member(*obj, "kid")) : std::nullopt;
  // A failed MAC comes back as an empty string, which cannot equal the 64 hex digits that split
  // returned.
  return !k || chain::value(split->first, *mode, k->key.span()) == hash;
}

}  // namespace

std::string anchor_file_name(const std::optional<std::string>& host) {
  if (!host || host->empty()) return "anchors.jsonl";
  std::string safe;
  // Works byte by byte: "web 1" becomes "anchors-web_1.jsonl", and a two-byte UTF-8 letter becomes
  // two underscores.
  for (char c : *host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_';
    safe.push_back(ok ? c : '_');
  }
  return "anchors-" + safe + ".jsonl";
}

Json to_json(const AnchorReport& r) {
  Json j = Json::object();
  j["ok"] = r.ok;
  j["checked"] = r.checked;
  j["matched"] = r.matched;
  Json problems = Json::array();
  for (const auto& p : r.problems) {
    problems.push_back(Json{{"file", p.file}, {"line", p.line}, {"day", p.day}, {"seq", p.seq},
                            {"kind", p.kind}, {"message", p.message}});
  }
  j["problems"] = std::move(problems);
  Json files = Json::array();
  for (const auto& f : r.files) {
    files.push_back(Json{{"file", f.file}, {"anchors", f.anchors}, {"copies", f.copies},
                         {"matched", f.matched}, {"problems", f.problems}});
  }
  j["files"] = std::move(files);
  j["truncated"] = r.truncated;
  return j;
}

// A line counted in `checked` ends either as matched or as one problem. An unreadable file adds a
// problem without raising `checked`.
AnchorReport check_anchors(const std::filesystem::path& log_dir, const std::vector<std::filesystem::path>& files,
                           key::KeySource* keys) {
  AnchorReport report;
  Local local(log_dir);
  for (const auto& path : files) {
    FileReport fr;
    fr.file = bare_name(path);
    auto add_problem = [&](std::size_t line, const std::string& day, std::size_t seq, std::string_view kind) {
      // The verdict and the file's count are updated before the cap is tested, so they stay
      // complete when the problem list stops growing.
      report.ok = false;
      fr.problems += 1;
      if (report.problems.size() >= AnchorReport::kMaxProblems) {
        report.truncated = true;
        return;
      }
      report.problems.push_back({fr.file, line, day, seq, std::string(kind), problem_text(kind, day, seq)});
    };
    auto text = lines::read(path);
    if (!text) {
      add_problem(0, "", 0, "unreadable");
      report.files.push_back(std::move(fr));
      continue;
    }
    auto all = lines::split(*text);
    for (std::size_t i = 0; i < all.size(); ++i) {
      std::string_view line = all[i];
      // Text before the first brace, such as a syslog header, is skipped, so a copy can be
      // compared without it.
      auto brace = line.find('{');
      if (brace == std::string_view::npos) continue;
      std::string_view json_text = trim(line.substr(brace));
      auto obj = orv_core::json::parse(json_text);
      if (!obj || !obj->is_object()) continue;
      auto seq_it = obj->find("seq");
      // Sequence numbers start at 1; letting 0 through would wrap the `seq - 1` index below.
      if (seq_it == obj->end() || !seq_it->is_number_integer() || seq_it->get<std::int64_t>() < 1) continue;
      auto seq = static_cast<std::size_t>(seq_it->get<std::int64_t>());
      const bool is_anchor = text_member(*obj, "type") == "anchor";
      std::string day;
      if (is_anchor) {
        day = text_member(*obj, "day");
        fr.anchors += 1;
      } else {
        if (!obj->contains("event")) continue;
        std::string ts = text_member(*obj, "ts");
        day = ts.substr(0, 10);
        if (text_member(*obj, "event") == "log.checkpoint") {
          // The day named in a checkpoint's detail wins over the date of its timestamp: one
          // stamped 2024-03-06 with detail day 2024-03-05 is looked up in the file of the 5th.
          if (auto d = obj->find("detail"); d != obj->end() && d->is_object()) day = text_member(*d, "day", day);
        }
        fr.copies += 1;
      }
      report.checked += 1;
      const auto* lines = local.day(day);
      if (!lines) {
        add_problem(i + 1, day, seq, "dayMissing");
        continue;
      }
      if (seq > lines->size()) {
        add_problem(i + 1, day, seq, "missing");
        continue;
      }
      // The sequence number is the 1-based line number of the day file, so seq 3 reads index 2.
      const std::string& mine = (*lines)[seq - 1];
      bool same = false;
      if (is_anchor) {
        same = holds_hash(mine, text_member(*obj, "hash"), keys);
      } else {
        // Compared as text, not as parsed JSON, so a different member order or spacing counts as
        // changed.
        same = trim(mine) == json_text;
      }
      if (!same) {
        add_problem(i + 1, day, seq, "changed");
        continue;
      }
      fr.matched += 1;
      report.matched += 1;
    }
    report.files.push_back(std::move(fr));
  }
  return report;
}

}  // namespace orv_log::anchors
