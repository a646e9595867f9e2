// The one entry of the import sources: how a path is read for a kind, and
// which reader takes it.
#include <system_error>

#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/portability/sources.hpp"
#include "orv_store/portability/sources/csv.hpp"
#include "orv_store/portability/sources/filezilla.hpp"
#include "orv_store/portability/sources/input.hpp"
#include "orv_store/portability/sources/mobaxterm.hpp"
#include "orv_store/portability/sources/mremoteng.hpp"
#include "orv_store/portability/sources/putty.hpp"
#include "orv_store/portability/sources/registry.hpp"
#include "orv_store/portability/sources/securecrt.hpp"
#include "orv_store/portability/sources/ssh_config.hpp"
#include "orv_store/portability/sources/winscp.hpp"
#include "orv_store/portability/sources/xshell.hpp"
#include "orv_store/text.hpp"

namespace orv_store::portability::sources {

namespace fs = std::filesystem;

namespace {

std::unexpected<SourceError> refuse(std::string_view key) {
  return std::unexpected(orv_i18n::Msg(key).render());
}

bool archive_name(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (name.empty() || name == ".." || dot == std::string::npos || dot == 0) return false;
  const std::string ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  std::string lower = ext;
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return lower == "zip" || lower == "xts";
}

bool is_single_file_kind(std::string_view kind) {
  return kind == "csv" || kind == "ssh-config" || kind == "mobaxterm" || kind == "winscp" ||
         kind == "filezilla" || kind == "mremoteng";
}

}  // namespace

std::expected<ParsedSource, SourceError> parse_files(std::string_view kind, const SourceFiles& files) {
  if (is_single_file_kind(kind)) return refuse("be.store.import.singleFileOnly");
  if (kind == "putty") {
    for (const SourceFile& f : files.files) {
      if (orv_store::text::to_lower(f.path).ends_with(".reg")) return putty::parse(decode_text(f.bytes));
    }
    return putty::parse_kitty_files(files);
  }
  if (kind == "xshell") return xshell::parse(files);
  if (kind == "securecrt") return securecrt::parse(files);
  return refuse("be.store.import.unsupportedKind");
}

std::expected<ParsedSource, SourceError> parse_source(std::string_view kind, const fs::path& path,
                                                      bool include_passwords) {
  const std::string text = path.string();
  if (orv_core::utf8::is_valid(text) && registry::is_registry_path(text)) {
    auto sessions = registry::read_sessions(text);
    if (!sessions) return std::unexpected(sessions.error());
    if (kind == "putty" && (text == "registry:putty" || text == "registry:kitty")) {
      return putty::parse_registry(*sessions);
    }
    if (kind == "winscp" && text == "registry:winscp") return winscp::parse_registry(*sessions);
    return refuse("be.store.import.unsupportedKind");
  }
  std::error_code ec;
  if (fs::is_directory(path, ec) || archive_name(path)) {
    auto files = SourceFiles::read(path);
    if (!files) return std::unexpected(files.error());
    return parse_files(kind, *files);
  }
  auto bytes = read_limited(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (kind == "csv") return csv::parse(decode_text(*bytes));
  if (kind == "putty") return putty::parse(decode_text(*bytes));
  if (kind == "mobaxterm") return mobaxterm::parse(decode_text(*bytes));
  if (kind == "winscp") return winscp::parse(decode_text(*bytes));
  if (kind == "filezilla") return filezilla::parse(decode_text(*bytes), include_passwords);
  if (kind == "mremoteng") return mremoteng::parse(decode_text(*bytes));
  if (kind == "ssh-config") {
    const auto home = home_dir();
    fs::path base = path.parent_path();
    if (home && fs::is_directory(*home / ".ssh", ec)) base = *home / ".ssh";
    return ssh_config::parse(decode_text(*bytes), base, home);
  }
  // The kinds read as a file set, a single file included.
  auto files = SourceFiles::read(path);
  if (!files) return std::unexpected(files.error());
  return parse_files(kind, *files);
}

}  // namespace orv_store::portability::sources
