// PuTTY and KiTTY saved sessions, from a registry export (.reg), from the
// saved-sessions store or from KiTTY's session files, into servers with key
// accounts, jump hosts made from local proxy commands, and forward rules.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "orv_store/portability/sources.hpp"
#include "orv_store/portability/sources/input.hpp"
#include "orv_store/portability/sources/registry.hpp"

namespace orv_store::portability::sources::putty {

struct Sess {
  std::string name;                           // percent-decoded
  std::vector<std::string> folder;            // outermost first
  std::map<std::string, std::string> values;  // under PuTTY's value names
};

// The text of a .reg export of the saved-sessions key.
ParsedSource parse(std::string_view text);
ParsedSource parse_registry(const std::vector<registry::RegistrySession>& rows);
ParsedSource parse_kitty_files(const SourceFiles& files);

// The sessions of a .reg export, in order of their first key line.
std::vector<Sess> read_reg(std::string_view text);
// The sessions among KiTTY's session files.
std::vector<Sess> read_kitty_files(const SourceFiles& files);

// Sessions into servers.
ParsedSource build(std::vector<Sess> sessions);

// "%XX" escapes decoded byte by byte; invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace orv_store::portability::sources::putty
