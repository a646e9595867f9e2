// Shared helpers of the store tests: JSON literals, the shared scratch
// folder, files that refuse writes, and running a Node script over a batch
// of inputs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "orv_core/jsjson.hpp"
#include "orv_core/json.hpp"
#include "test_support/scratch.hpp"

namespace store_test {

using orv_core::Json;

inline Json J(std::string_view text) {
  auto v = orv_core::json::parse(text);
  if (!v) ADD_FAILURE() << "bad JSON literal: " << text << ": " << v.error().message;
  return v ? *v : Json();
}

inline std::string compact(const Json& v) { return orv_core::jsjson::to_js_compact(v); }

using TempDir = test_support::ScratchDir;
using test_support::file_mode;
using test_support::read_file;
using test_support::write_file;

inline Json read_json(const std::filesystem::path& p) { return J(read_file(p)); }

// Makes later atomic writes of `file` fail: the writer never replaces a
// target without write permission (this holds for root too).
inline void refuse_writes(const std::filesystem::path& file) { ::chmod(file.c_str(), 0444); }

inline bool have_program(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs `node script input-file` once and returns its output lines.
inline std::vector<std::string> run_node(const TempDir& dir, std::string_view script,
                                         const std::vector<std::string>& input_lines,
                                         const std::string& env = "") {
  const auto script_path = dir / "script.js";
  const auto input_path = dir / "input.txt";
  write_file(script_path, script);
  std::string input;
  for (const auto& l : input_lines) input += l + "\n";
  write_file(input_path, input);
  const std::string cmd =
      env + " node " + script_path.string() + " " + input_path.string() + " 2>&1";
  std::vector<std::string> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::string line;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) {
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      out.push_back(line);
      line.clear();
    }
  }
  ::pclose(p);
  return out;
}

// Reads input lines as JSON values and prints f(value) for each.
inline std::string node_map_script(std::string_view body) {
  return std::string(
             "const lines = require('fs').readFileSync(process.argv[2], 'utf8').split('\\n');\n"
             "lines.pop();\n"
             "const f = (v) => {") +
         std::string(body) +
         "};\n"
         "process.stdout.write(lines.map((l) => f(JSON.parse(l))).join('\\n') + '\\n');\n";
}

}  // namespace store_test
