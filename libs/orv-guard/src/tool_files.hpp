// The files a build or task tool reads and runs commands from: a makefile,
// a ninja file, a justfile, a Taskfile, a Rakefile, a CMake script, a meson
// file, a Gradle build, package.json's scripts, a cargo build script, a
// Python package's set-up, go generate's comments, a pre-commit
// configuration, an Ansible playbook, a Helm post-renderer, the programs of
// a folder run-parts runs; nft's rule file and iptables-restore's tables. A line that writes one and then has the
// tool read it runs the commands in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inline_code.hpp"

namespace orv_guard::detail {

enum class ToolFile : std::uint8_t {
  Makefile, Ninja, Justfile, Taskfile, Rakefile, CMakeScript, Meson, Gradle, PackageJson, CargoBuild, PythonSetup,
  GoSource, PreCommit, Playbook, Program, NftRules, RestoredTables
};

struct ToolRead {
  ToolFile kind = ToolFile::Makefile;
  // The names it may read: each the line wrote is taken as read (make reads
  // the first of its names there is, which may be one the line did not
  // write). A name ending in "/" reads every file the line wrote there with
  // the suffix `any_with` (go generate's sources).
  std::vector<std::string> names;
  std::string any_with;
  std::vector<std::string> scripts;  // package.json's scripts it runs
  std::string program;               // the tool, for a file it reads as its input
};

// What a tool reads when it runs with `args`; nothing for a program that is
// no such tool, or a use of one that reads none (help, a version).
std::optional<ToolRead> tool_reads(std::string_view program, const std::vector<std::string>& args);

// The commands a file of that kind runs: command lines, and a program in a
// language the check reads (a Rakefile's Ruby, a set-up's Python).
struct FileCommands {
  std::vector<std::string> lines;
  std::optional<Language> language;
  bool whole = true;  // false: it runs commands not written out
};
FileCommands file_commands(const ToolRead& read, std::string_view text);

// The scripts "npm pkg set scripts.NAME=VALUE" sets, as package.json text
// that holds them: an object of its own, read after any before it.
std::optional<std::string> scripts_set(std::string_view program, const std::vector<std::string>& args);

}  // namespace orv_guard::detail
