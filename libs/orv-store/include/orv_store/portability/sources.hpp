// Import sources: the result every reader returns, the reading helpers they
// share, the document builder they fill, and the one entry that reads a source
// of a given kind. Sources are only read; nothing is written anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_store/portability/document.hpp"
#include "orv_store/servers/records.hpp"

namespace orv_store::portability::sources {

using orv_core::Json;

struct SourceFiles;

// What a reader gives back: warnings rendered in the interface language, the
// document (servers and vault sections only) and counts of what was passed
// over, by reason in byte order.
struct ParsedSource {
  std::vector<std::string> warnings;
  BackupData data;
  std::map<std::string, std::uint64_t> skipped;
};

// A source that can't be read at all: one rendered text.
using SourceError = std::string;

inline constexpr std::size_t kMaxFileBytes = 8u * 1024 * 1024;

// ---- Reading helpers ---------------------------------------------------------

// The content of one regular file of at most 8 MiB. A FIFO or device is refused
// without being waited on.
std::expected<std::string, SourceError> read_limited(const std::filesystem::path& path);

// UTF-8 (with or without its mark), UTF-16 after its mark, else EUC-KR as the
// WHATWG standard decodes it. Never fails.
std::string decode_text(std::string_view bytes);

struct PortText {
  enum class Kind { Absent, Port, Invalid };
  Kind kind = Kind::Absent;
  std::uint16_t port = 0;  // for Port
};

// Trimmed; blank is Absent; an optional "+" and ASCII digits from 1 to 65535.
PortText parse_port(std::string_view text);

// A catalogue text without arguments in the stored language.
std::string stored_tr(std::string_view key);
// "[Imported from {tool}]" in the stored language.
std::string imported_tag(std::string_view tool);
// The tag, a space and the stored text of `key`.
std::string note_with_tag(std::string_view tool, std::string_view key);

// HOME, else USERPROFILE; an empty value is no home folder.
std::optional<std::filesystem::path> home_dir();

// ---- Document builder ---------------------------------------------------------

struct NewServer {
  std::string name;
  std::string host;
  std::vector<std::string> group;  // folder names, outermost first
  std::vector<std::string> tags;
  std::optional<std::string> username;
  std::optional<std::string> notes;
  std::optional<std::string> environment;
  std::optional<Json> serial;
  std::optional<std::string> auth_method;
  std::optional<std::string> protocol;
  std::optional<std::uint16_t> port;
};

// Collects one reading's groups, servers, accounts, warnings and skip counts;
// every server passes the catalogue's validator on the way in.
class Builder {
 public:
  std::vector<std::string> warnings;

  // The kept server's reference, or nothing when the validator refused it
  // (with a warning naming it).
  std::optional<PortableServerRef> add_server(const NewServer& server);

  // The first added server with that host (ASCII case ignored), that port and,
  // when given, exactly that user name.
  std::optional<std::string> find_server(std::string_view host, std::uint16_t port,
                                         std::optional<std::string_view> username) const;

  // The innermost group of the trimmed, non-empty names (made as needed), or
  // nothing for the top level.
  std::optional<std::string> ensure_group(const std::vector<std::string>& names);

  void push_account(const PortableServerRef& server, std::string username, PortableKind kind,
                    std::optional<std::string> key_path);
  void add_key_account(const PortableServerRef& server, std::string username,
                       std::string key_path);
  void add_key_account_unplaced(const PortableServerRef& server, std::string username,
                                std::string note);
  // The secret stays in wiping buffers on its way to the vault section.
  void add_password_account(const PortableServerRef& server, std::string username,
                            orv_vault::SecretString secret);

  void skip(const std::string& reason, std::uint64_t count);

  // Applies `change` to the first server whose "id" is `id`.
  void patch_server(std::string_view id, const std::function<void(Json&)>& change);

  const std::vector<servers::ServerEntry>& entries() const { return servers_; }
  // The added server with that "id", or null.
  const servers::ServerEntry* server(std::string_view id) const;

  // Room for `servers` more servers, when the reader knows how many come.
  void reserve(std::size_t servers);

  // A builder for the next `count` top-level servers of this one, to be
  // filled apart (on another thread) and taken back by append() in the order
  // the parts were made. A part makes no groups.
  Builder part(std::size_t count);
  // The servers, accounts, warnings and skip counts of `part`, after this
  // builder's own.
  void append(Builder&& part);

  ParsedSource finish() &&;

 private:
  // An id's 16 random bytes; its text is their lower-case hex with dashes.
  using RawId = std::array<unsigned char, 16>;

  std::vector<Json> groups_;
  std::vector<servers::ServerEntry> servers_;
  // Servers by "id": each one's raw id by position, and an open-addressed
  // table of positions + 1 (0 free) keyed by those bytes, filled up to
  // `indexed_` when an id is first looked up: most imports never look one up.
  std::vector<RawId> server_ids_;
  mutable std::vector<std::size_t> id_slots_;
  mutable std::size_t indexed_ = 0;
  // Kernel random bytes drawn a batch at a time, used from `random_at_`.
  std::vector<unsigned char> random_;
  std::size_t random_at_ = 0;
  std::vector<PortableAccount> accounts_;
  std::map<std::vector<std::string>, std::string> group_ids_;
  std::map<std::string, std::uint64_t> next_order_;  // "" for the top level
  std::map<std::string, std::uint64_t> skipped_;

  std::uint64_t take_order(const std::optional<std::string>& parent);
  // A fresh version 4 id and its text.
  std::string fresh_id(RawId& raw);
  // Places every id added since the last lookup, the table kept at most
  // half full.
  void index_ids() const;
  std::optional<std::size_t> find_id(std::string_view id) const;  // position in servers_
  // The record the validator would make of `s`, when `s` is plainly valid
  // and of the shape the readers give; nothing sends it to the validator.
  std::optional<Json> plain_record(const NewServer& s, const std::string& id,
                                   const std::optional<std::string>& group, std::uint64_t order) const;
};

// ---- Dispatch -----------------------------------------------------------------

// Reads `path` (a file, folder, zip archive or registry pseudo path) as a
// source of `kind` (an import-source kind by its JSON name); saved passwords
// reach the vault section only with `include_passwords`.
std::expected<ParsedSource, SourceError> parse_source(std::string_view kind,
                                                      const std::filesystem::path& path,
                                                      bool include_passwords);

// A collected file set as a source of `kind`.
std::expected<ParsedSource, SourceError> parse_files(std::string_view kind,
                                                     const SourceFiles& files);

}  // namespace orv_store::portability::sources
