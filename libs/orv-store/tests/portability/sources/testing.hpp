// Helpers of the import source tests: English texts, JSON literals, the
// servers and accounts of a result, and capturing a peer program's output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "orv_core/jsjson.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/portability/sources.hpp"

namespace sources_test {

using orv_core::Json;
using orv_store::portability::sources::ParsedSource;

inline std::filesystem::path fixture_dir() {
  return std::filesystem::path(VARNHELM_SOURCE_DIR) / "libs/orv-store/tests/portability/sources/fixtures";
}

// Warnings and stored texts in English for the test's duration.
class English {
 public:
  English() : saved_(orv_i18n::language()) { orv_i18n::set_language("en"); }
  ~English() { orv_i18n::set_language(saved_); }

 private:
  std::string saved_;
};

inline Json J(std::string_view text) {
  auto v = orv_core::json::parse(text);
  if (!v) ADD_FAILURE() << "bad JSON literal: " << text;
  return v ? *v : Json();
}

inline std::string compact(const Json& v) { return orv_core::jsjson::to_js_compact(v); }

inline const std::vector<Json>& server_list(const ParsedSource& r) {
  static const std::vector<Json> none;
  return r.data.servers ? r.data.servers->servers : none;
}

inline const std::vector<Json>& groups(const ParsedSource& r) {
  static const std::vector<Json> none;
  return r.data.servers ? r.data.servers->groups : none;
}

// The server named `name`, or null.
inline const Json* server_named(const ParsedSource& r, std::string_view name) {
  for (const Json& s : server_list(r)) {
    if (s.value("name", std::string()) == name) return &s;
  }
  return nullptr;
}

inline const Json* server_id(const ParsedSource& r, std::string_view id) {
  for (const Json& s : server_list(r)) {
    if (s.value("id", std::string()) == id) return &s;
  }
  return nullptr;
}

// The name of the server that `name` goes through, "" when none.
inline std::string via_name(const ParsedSource& r, std::string_view name) {
  const Json* s = server_named(r, name);
  if (!s || !s->contains("via")) return "";
  const Json* v = server_id(r, (*s)["via"].value("serverId", std::string()));
  return v ? v->value("name", std::string("?")) : "?";
}

// A server as one line: name host:port user auth protocol[=serial] via proxy notes
// forwards (forward ids left out).
inline std::string line_of(const ParsedSource& r, const Json& s) {
  std::string out = s.value("name", "") + " " + s.value("host", "") + ":" + std::to_string(s.value("port", 0));
  if (s.contains("username")) out += " u=" + s["username"].get<std::string>();
  if (s.contains("authMethod")) out += " auth=" + s["authMethod"].get<std::string>();
  if (s.contains("protocol")) out += " " + s["protocol"].get<std::string>();
  if (s.contains("serial")) out += "=" + compact(s["serial"]);
  if (s.contains("via")) {
    const Json* v = server_id(r, s["via"].value("serverId", std::string()));
    out += " via=" + (v ? v->value("name", std::string("?")) : std::string("?"));
  }
  if (s.contains("proxyCommand")) out += " proxy=" + compact(s["proxyCommand"]);
  if (s.contains("notes")) out += " notes=" + compact(s["notes"]);
  if (s.contains("forwards")) {
    for (Json f : s["forwards"]) {
      f.erase("id");
      out += " fwd=" + compact(f);
    }
  }
  return out;
}

// The standard output of a shell command.
inline std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Single quotes for the shell.
inline std::string sh(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace sources_test
