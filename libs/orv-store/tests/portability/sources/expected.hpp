// A reader's whole result as JSON that a fixture can hold: warnings, skip
// counts and the document, with every new id named by its record kind and
// position ("group 1", "server 2", "account 1") and the account times
// checked and set to 0, since ids are random and times are the clock's.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "orv_core/json.hpp"
#include "orv_core/utf8.hpp"
#include "orv_store/portability/sources.hpp"
#include "portability/sources/testing.hpp"
#include "test_support/scratch.hpp"

namespace sources_test {

inline Json normalised(const ParsedSource& r) {
  Json data = orv_store::portability::to_json(r.data);
  std::map<std::string, std::string> names;
  auto name_ids = [&](const char* section, const char* list, const char* kind) {
    if (!data.contains(section)) return;
    std::size_t n = 0;
    for (const Json& record : data[section][list]) {
      const std::string id = record.value("id", std::string());
      const bool fresh = names.emplace(id, std::string(kind) + " " + std::to_string(++n)).second;
      EXPECT_TRUE(fresh) << "id used twice: " << id;
      EXPECT_EQ(id.size(), 36u) << id;
    }
  };
  name_ids("servers", "groups", "group");
  name_ids("servers", "servers", "server");
  name_ids("vault", "accounts", "account");
  auto walk = [&](auto&& self, Json& v) -> void {
    if (v.is_string()) {
      if (const auto it = names.find(v.get<std::string>()); it != names.end()) v = it->second;
    } else if (v.is_structured()) {
      for (Json& child : v) self(self, child);
    }
  };
  walk(walk, data);
  if (data.contains("vault")) {
    for (Json& a : data["vault"]["accounts"]) {
      EXPECT_GT(a.value("createdAt", std::int64_t{0}), 0);
      EXPECT_EQ(a["createdAt"], a["updatedAt"]);
      a["createdAt"] = 0;
      a["updatedAt"] = 0;
    }
  }
  Json out = Json::object();
  out["warnings"] = r.warnings;
  out["skipped"] = Json::object();
  for (const auto& [reason, count] : r.skipped) out["skipped"][reason] = count;
  out["data"] = std::move(data);
  return out;
}

// Each server as line_of() gives it, after its folder path in brackets when it
// has one, then each account as "account SERVER user=U [keyPath=P] [note=N]".
inline std::vector<std::string> summary(const ParsedSource& r) {
  std::map<std::string, std::string> path;
  for (const Json& g : groups(r)) {
    const Json& parent = g["parentId"];
    path[g["id"].get<std::string>()] =
        (parent.is_string() ? path[parent.get<std::string>()] + "/" : std::string()) + g["name"].get<std::string>();
  }
  std::vector<std::string> out;
  for (const Json& s : server_list(r)) {
    const Json& group = s["groupId"];
    out.push_back((group.is_string() ? "[" + path[group.get<std::string>()] + "] " : std::string()) + line_of(r, s));
  }
  if (r.data.vault) {
    for (const auto& a : r.data.vault->accounts) {
      std::string line = "account " + (a.server ? a.server->name : std::string("?")) + " user=" + a.username;
      if (a.key_path) line += " keyPath=" + *a.key_path;
      if (a.note) line += " note=" + *a.note;
      out.push_back(line);
    }
  }
  return out;
}

// Every warning and stored note of a Korean reading is Korean: a key missing
// from the Korean catalogue would render in English instead.
inline void expect_korean(const ParsedSource& r) {
  std::vector<std::string> texts = r.warnings;
  // Each note line on its own, after the import tag, which is Korean anyway.
  for (const Json& s : server_list(r)) {
    const std::string notes = s.value("notes", std::string());
    for (std::size_t at = 0; at <= notes.size();) {
      std::string_view line = std::string_view(notes).substr(at, notes.find('\n', at) - at);
      at += line.size() + 1;
      if (line.starts_with('[') && line.find("] ") != std::string_view::npos) line.remove_prefix(line.find("] ") + 2);
      if (!(line.starts_with('[') && line.ends_with(']'))) texts.emplace_back(line);
    }
  }
  if (r.data.vault) {
    for (const auto& a : r.data.vault->accounts) texts.push_back(a.note.value_or(""));
  }
  for (const std::string& t : texts) {
    bool hangul = false;
    for (std::size_t i = 0; i < t.size() && !hangul;) {
      const char32_t c = orv_core::utf8::next(t, i);
      hangul = c >= 0xAC00 && c <= 0xD7A3;
    }
    EXPECT_TRUE(hangul || t.empty()) << t;
  }
}

// `bytes` cut at every offset, and with one of the format's special bytes put
// in at every seventh: what a damaged file could look like.
template <typename Fn>
void for_each_mutation(const std::string& bytes, Fn&& fn) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    fn(bytes.substr(0, at));
    if (at % 7 != 0) continue;
    for (const char c : std::string_view("\n\r%#[]=\\/\0\xFF\xFE", 13)) {
      std::string changed = bytes;
      changed[at] = c;
      fn(changed);
    }
  }
}

// The interface language for a test's duration.
class Language {
 public:
  explicit Language(const std::string& code) : saved_(orv_i18n::language()) { orv_i18n::set_language(code); }
  ~Language() { orv_i18n::set_language(saved_); }

 private:
  std::string saved_;
};

// The result against the fixture's expected JSON, shown whole when it differs.
inline void expect_fixture(const ParsedSource& r, const std::string& expected_name) {
  const std::filesystem::path file = fixture_dir() / expected_name;
  const Json got = normalised(r);
  const auto want = orv_core::json::parse(test_support::read_file(file));
  ASSERT_TRUE(want) << "unreadable fixture " << file;
  EXPECT_EQ(got, *want) << file.string() << " differs; the result is:\n" << got.dump(2);
}

}  // namespace sources_test
