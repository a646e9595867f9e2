// Helpers of the XML reader tests: servers with their group paths, accounts
// as lines, and whole results compared with an expected JSON file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orv_store/portability/document.hpp"
#include "portability/sources/testing.hpp"
#include "test_support/scratch.hpp"

namespace sources_test {

// A server as one line: name host:port u= auth= protocol[=serial] via= notes=
// fwd= (forward ids left out).
inline std::string server_line(const ParsedSource& r, const Json& s) {
  std::string out = s.value("name", "") + " " + s.value("host", "") + ":" + std::to_string(s.value("port", 0));
  if (s.contains("username")) out += " u=" + s["username"].get<std::string>();
  if (s.contains("authMethod")) out += " auth=" + s["authMethod"].get<std::string>();
  if (s.contains("protocol")) out += " " + s["protocol"].get<std::string>();
  if (s.contains("serial")) out += "=" + compact(s["serial"]);
  if (s.contains("via")) {
    const Json* v = server_id(r, s["via"].value("serverId", std::string()));
    out += " via=" + (v ? v->value("name", std::string("?")) : std::string("?"));
  }
  if (s.contains("notes")) out += " notes=" + compact(s["notes"]);
  if (s.contains("forwards")) {
    for (Json f : s["forwards"]) {
      f.erase("id");
      out += " fwd=" + compact(f);
    }
  }
  return out;
}

// Each server as `server_line` gives it, then " g=" and its group path when
// it has one.
inline std::vector<std::string> servers_with_groups(const ParsedSource& r) {
  std::map<std::string, std::string> path;
  for (const Json& g : groups(r)) {
    const Json& parent = g["parentId"];
    const std::string prefix = parent.is_string() ? path[parent.get<std::string>()] + "/" : "";
    path[g["id"].get<std::string>()] = prefix + g["name"].get<std::string>();
  }
  std::vector<std::string> out;
  for (const Json& s : server_list(r)) {
    std::string line = server_line(r, s);
    if (s["groupId"].is_string()) line += " g=" + path[s["groupId"].get<std::string>()];
    out.push_back(line);
  }
  return out;
}

// "server-name kind user=... key=... secret=..." per account.
inline std::vector<std::string> account_lines(const ParsedSource& r) {
  std::vector<std::string> out;
  if (!r.data.vault) return out;
  for (const auto& a : r.data.vault->accounts) {
    std::string line = (a.server ? a.server->name : std::string("?")) + (a.kind == orv_store::portability::PortableKind::Key ? " key" : " password") +
                       " user=" + a.username;
    if (a.key_path) line += " path=" + *a.key_path;
    if (a.secret) line += " secret=" + std::string(a.secret->view());
    if (a.note) line += " note=" + *a.note;
    out.push_back(line);
  }
  return out;
}

// The result as one JSON value: ids numbered by first appearance, account
// times left out.
inline Json result_json(const ParsedSource& r) {
  Json out = Json::object();
  out["warnings"] = r.warnings;
  out["skipped"] = Json::object();
  for (const auto& [reason, count] : r.skipped) out["skipped"][reason] = count;
  out["document"] = orv_store::portability::to_json(r.data);
  std::map<std::string, std::string> ids;
  auto is_id = [](const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (s[i] == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(s[i])))) return false;
    }
    return true;
  };
  std::vector<Json*> todo{&out};
  while (!todo.empty()) {
    Json* v = todo.back();
    todo.pop_back();
    if (v->is_object()) {
      v->erase("createdAt");
      v->erase("updatedAt");
    }
    if (v->is_string() && is_id(v->get<std::string>())) {
      const auto [it, fresh] = ids.emplace(v->get<std::string>(), "id" + std::to_string(ids.size() + 1));
      *v = it->second;
    }
    if (v->is_structured()) {
      // Depth first in document order, so ids number as they are read.
      std::vector<Json*> children;
      for (auto& child : *v) children.push_back(&child);
      for (auto it = children.rbegin(); it != children.rend(); ++it) todo.push_back(*it);
    }
  }
  return out;
}

// The result against `expected` (a JSON file under the fixtures).
inline void expect_result_file(const ParsedSource& r, const std::string& expected) {
  const Json want = J(test_support::read_file(fixture_dir() / expected));
  const Json got = result_json(r);
  EXPECT_EQ(got, want) << expected << " differs; the result was:\n" << got.dump(2);
}

}  // namespace sources_test
