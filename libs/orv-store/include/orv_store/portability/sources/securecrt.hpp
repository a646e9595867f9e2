// SecureCRT sessions, from a Sessions folder of .ini session files (or its
// zip, or one such file) or from an Export Settings XML file, into SSH and
// serial servers with key accounts, local forwards and jump hosts named by
// session.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_store/portability/sources.hpp"
#include "orv_store/portability/sources/input.hpp"

namespace orv_store::portability::sources::securecrt {

// One session as read: value names kept exactly as written.
struct Raw {
  std::string name;
  std::vector<std::string> path;  // folders, outermost first
  std::map<std::string, std::string> strings;
  std::map<std::string, std::uint32_t> dwords;
  std::map<std::string, std::vector<std::string>> multis;
};

// Never fails; no session at all gives one warning.
ParsedSource parse(const SourceFiles& files);

// The sessions of one session file named by `file`'s path, or nothing.
std::optional<Raw> read_ini(const SourceFile& file);
// The sessions of an export, in the order their keys end.
std::vector<Raw> parse_xml(std::string_view text);

// Sessions into servers, groups, accounts, warnings and counts.
void build(Builder& builder, std::vector<Raw> sessions);

// One line of a port forward table as a local forward rule, or nothing.
std::optional<Json> forward_rule(std::string_view line);

}  // namespace orv_store::portability::sources::securecrt
