// The JSON records between the front end and the import and export service:
// requests (read from channel arguments, in object or positional form) and
// answers (written). Reading errors are technical texts for a bad-argument
// answer; nothing partial is returned.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_vault/secret.hpp"

namespace orv_store::portability::view {

using orv_core::Json;

enum class ImportMode { Merge, PreferImported, NewOnly, Replace };
// The first enumerator has value 0, which is what a zero-filled slot of this type reads as, so the
// order matters to kAllSections.
enum class BackupSection { Settings, Servers, Themes, Bookmarks, KnownHosts, Vault, BatchSets };
enum class RowStatus { New, Same, Different, Policy, Invalid };
enum class RowAction { Import, Keep, Both, Skip };
enum class ImportSourceKind { Orbackup, SshConfig, Csv, Putty, Mobaxterm, Filezilla, Securecrt, Xshell, Winscp, Mremoteng };
// Repeats the values of ImportSourceKind in the same order and adds Undo, so a backup can carry a
// tag that no ImportSource can name. They are separate types: a new import kind has to be entered
// in both.
enum class BackupSourceTag { Orbackup, SshConfig, Csv, Putty, Mobaxterm, Filezilla, Securecrt, Xshell, Winscp, Mremoteng, Undo };

// The list is kept by hand beside the enum. An eighth entry without a larger size does not
// compile, but a size of 8 with seven entries does, and the last slot then becomes value 0, a
// second Settings.
inline constexpr std::array<BackupSection, 7> kAllSections = {
    BackupSection::Settings,   BackupSection::Servers, BackupSection::Themes,   BackupSection::Bookmarks,
    BackupSection::KnownHosts, BackupSection::Vault,   BackupSection::BatchSets};

std::string_view name(ImportMode v);
std::string_view name(BackupSection v);
std::string_view name(RowStatus v);
std::string_view name(RowAction v);
std::string_view name(ImportSourceKind v);
std::string_view name(BackupSourceTag v);

// A name as a text, or an object of one name whose value is null.
template <class E>
std::expected<E, std::string> read_enum(const Json& value);

struct ImportSource {
  ImportSourceKind kind = ImportSourceKind::Orbackup;
  std::string path;
  // Three states: unset means the request did not say, which differs from an explicit false.
  std::optional<bool> include_passwords;
};

struct FieldChange {
  std::string field;
  // An unset side differs from an empty text, so a field that is absent can be told from one that
  // is blank.
  std::optional<std::string> before;
  std::optional<std::string> after;
  bool secret = false;
};

struct HostKeyChange {
  std::string before;
  std::string after;
};

struct PreviewRow {
  std::string key;
  BackupSection section = BackupSection::Settings;
  RowStatus status = RowStatus::New;
  std::string label;
  std::optional<std::string> detail;
  std::vector<FieldChange> changes;
  // A row starts as Skip with no allowed actions; whoever builds it must set both, as nothing here
  // ties the default to the list.
  RowAction default_action = RowAction::Skip;
  std::vector<RowAction> allowed_actions;
  std::vector<std::string> warnings;
  bool creates_server = false;
  bool security = false;
  std::optional<HostKeyChange> host_key_change;
  std::optional<std::string> via_path;
  bool command_review = false;
  bool missing_path = false;
};

struct StatusCounts {
  // The underscore is there because new is a C++ keyword.
  std::uint32_t new_ = 0;
  std::uint32_t same = 0;
  std::uint32_t different = 0;
  std::uint32_t policy = 0;
  std::uint32_t invalid = 0;
};

struct PreviewSection {
  BackupSection section = BackupSection::Settings;
  // Held apart from the rows and not derived from them, so a change to a row's status must be
  // matched here.
  StatusCounts counts;
  std::vector<PreviewRow> rows;
};

struct ApplyRequest {
  ImportMode mode = ImportMode::Merge;
  std::vector<BackupSection> sections;
  // One action per key at most, and iteration order is unspecified.
  std::unordered_map<std::string, RowAction> actions;
  bool clear_missing_paths = true;
};

struct ApplyResult {
  std::uint32_t added = 0;
  std::uint32_t replaced = 0;
  std::uint32_t kept = 0;
  std::uint32_t duplicated = 0;
  std::uint32_t skipped_policy = 0;
  std::uint32_t servers_created = 0;
  std::vector<std::string> warnings;
  std::string backup;
};

struct UndoResult {
  std::string restored;
  bool vault_locked = false;
};

struct ExportOptions {
  std::vector<BackupSection> sections;
  // Unset and an empty list are different values, here and in the next member; a test for
  // emptiness alone would merge them.
  std::optional<std::vector<std::string>> server_ids;
  std::optional<std::vector<std::string>> vault_account_ids;
  bool include_device_settings = false;
  bool encrypt = false;
  std::optional<orv_vault::SecretString> password;
  std::optional<orv_vault::SecretString> master_password;
};

struct ExportResult {
  std::string path;
  std::string file_name;
  std::string sha256;
  bool encrypted = false;
  std::vector<BackupSection> sections;
  // Starts as an empty object, so a result without counts still holds an object.
  Json counts = Json::object();
};

struct BackupInfo {
  std::string name;
  std::string created_at;
  BackupSourceTag source = BackupSourceTag::Orbackup;
  std::optional<ImportMode> mode;
};

std::expected<ImportSource, std::string> read_import_source(const Json& value);
std::expected<ApplyRequest, std::string> read_apply_request(const Json& value);
std::expected<ExportOptions, std::string> read_export_options(const Json& value);

// ApplyRequest and ExportOptions have no overload here: they are only read, so the passwords in
// ExportOptions have no path back into an answer through these functions.
Json to_json(const ImportSource& v);
Json to_json(const FieldChange& v);
Json to_json(const HostKeyChange& v);
Json to_json(const PreviewRow& v);
Json to_json(const StatusCounts& v);
Json to_json(const PreviewSection& v);
Json to_json(const ApplyResult& v);
Json to_json(const UndoResult& v);
Json to_json(const ExportResult& v);
Json to_json(const BackupInfo& v);

}  // namespace orv_store::portability::view
