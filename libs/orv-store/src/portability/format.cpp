/*
 * Writes a backup as an indented JSON envelope, plain or encrypted, and reads one back from bytes.
 * Writing goes through render_json, which hashes the canonical form of the data and stores that
 * hash beside it; render_encrypted then wraps the text in a container. Reading starts at
 * open_bytes, which tells a container from plain text, decrypts it if needed and hands the text to
 * parse_json. A vault is refused in plain text in both directions. Parsed trees and the converted
 * vault are scrubbed when their scope ends.
 */
#include "orv_store/portability/format.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "json_text.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/hex.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_i18n/message.hpp"

namespace orv_store::portability::format {
namespace {

using orv_vault::SecretBytes;
using Kind = PortError::Kind;

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  return orv_core::hex::encode(digest);
}

Json texts(const std::vector<std::string>& list) { return Json(list); }

// Counts that are not an object are written as an empty object, because read_meta drops the whole
// metadata when it finds them with another type.
Json meta_json(const Meta& m) {
  Json out = Json::object();
  out["sections"] = texts(m.sections);
  out["counts"] = m.counts.is_object() ? m.counts : Json::object();
  out["policyLocked"] = texts(m.policy_locked);
  out["includesDeviceSettings"] = m.includes_device_settings;
  return out;
}

// A missing list is accepted and leaves out unchanged. One element that is not a string fails the
// list, and by then earlier elements may already be in out, so read_meta discards its partial
// Meta.
bool read_texts(const Json* v, std::vector<std::string>& out) {
  if (v == nullptr) return true;
  if (!v->is_array()) return false;
  for (const auto& e : *v) {
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  return true;
}

// The metadata, or the default when any part of it is of the wrong type.
Meta read_meta(const Json* v) {
  // Takes an object, or an array of up to four elements in the order sections, counts,
  // policyLocked, includesDeviceSettings. A shorter array leaves the rest at their defaults; a
  // longer one gives the default for everything.
  if (v == nullptr || !(v->is_object() || (v->is_array() && v->size() <= 4))) return {};
  // An explicit null comes back as a value and not as an absent field, so it fails the type checks
  // below.
  const auto get = [&](const char* key, std::size_t i) -> const Json* {
    if (v->is_array()) return i < v->size() ? &(*v)[i] : nullptr;
    const auto it = v->find(key);
    return it == v->end() ? nullptr : &*it;
  };
  Meta m;
  const Json* counts = get("counts", 1);
  const Json* device = get("includesDeviceSettings", 3);
  if (!read_texts(get("sections", 0), m.sections) || (counts != nullptr && !counts->is_object()) ||
      !read_texts(get("policyLocked", 2), m.policy_locked) || (device != nullptr && !device->is_boolean())) {
    return {};
  }
  if (counts != nullptr) m.counts = *counts;
  if (device != nullptr) m.includes_device_settings = device->get<bool>();
  return m;
}

// A missing member, a member of another type and a parent that is no object all give empty text,
// so these fields cannot make a file unreadable.
std::string text_or_empty(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_section(std::string_view key) {
  for (const char* section : kSectionKeys) {
    if (key == section) return true;
  }
  return false;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

PortError io_error(const char* key, std::string e) {
  return PortError::io(orv_i18n::Msg(key).arg("e", e).render_in(orv_i18n::language()));
}

std::string os_text(int code) { return orv_i18n::param_text(std::error_code(code, std::system_category())); }

// Scrubs a parsed tree when it goes out of scope, on every path.
struct ScrubOnExit {
  // Held by reference, so the tree must be declared before its guard and still exist when the
  // guard goes.
  Json& value;
  ~ScrubOnExit() { scrub(value); }
};

}  // namespace

void canonical_json(const Json& value, SecretBytes& out) { json_text::canonical(value, out); }

// Hashes the canonical form, so white space and member order do not count: {"b":1,"a":2} and
// {"a":2,"b":1} give the same hash.
std::string data_sha256(const Json& value) {
  const auto canonical = json_text::canonical_sha256({&value});
  return canonical ? orv_core::hex::encode(canonical->sha256) : std::string();
}

// Hashes the bytes as they stand, so unlike data_sha256 a single changed space gives another
// result.
std::string file_sha256(std::span<const std::uint8_t> bytes) { return sha256_hex(bytes); }

// Works in two passes over a tree of nodes that point at the data: the first hashes the canonical
// form, the second writes the envelope with that hash in it. A vault is refused unless the caller
// says that the text will be encrypted.
std::expected<SecretBytes, PortError> render_json(const BackupFile& file, bool encrypted) {
  if (!encrypted && file.data.vault) return std::unexpected(PortError(Kind::VaultInPlain));
  const BackupData& d = file.data;
  // Every section is written from where it is kept, in to_json's order; only
  // the vault's records, which are not JSON, are converted first.
  Json vault = d.vault ? to_json(*d.vault) : Json();
  // The converted vault is a second copy of the records. The nodes below point into it, so it has
  // to live until the text is written.
  const ScrubOnExit scrubbed{vault};
  const auto list = [](const std::vector<Json>& items) { return json_text::Node{std::span<const Json>(items)}; };
  std::vector<json_text::Member> sections;
  // Only a section that is present becomes a member; an absent one leaves no key at all, neither
  // in the text nor in what is hashed.
  if (d.settings) sections.push_back({"settings", {&*d.settings}});
  if (d.servers) {
    sections.push_back({"servers", {std::vector<json_text::Member>{{"groups", list(d.servers->groups)},
                                                                   {"servers", list(d.servers->servers)}}}});
  }
  if (d.themes) sections.push_back({"themes", list(*d.themes)});
  if (d.bookmarks) sections.push_back({"bookmarks", list(*d.bookmarks)});
  if (d.known_hosts) sections.push_back({"knownHosts", {&*d.known_hosts}});
  if (d.vault) sections.push_back({"vault", {&vault}});
  if (d.batch_sets) sections.push_back({"batchSets", list(*d.batch_sets)});
  json_text::Node data{std::move(sections)};

  // Hashed before data is moved into the envelope. The hash covers the data alone, not the
  // metadata or the app fields.
  const auto canonical = json_text::canonical_sha256(data);
  if (!canonical) return std::unexpected(PortError::other("SHA-256"));
  Json app = Json::object();
  app["version"] = file.app_version;
  app["platform"] = file.app_platform;
  // Nodes only point at values, so the envelope's own members need storage that lasts until the
  // text is written. The indexes here must match those in the envelope.
  const Json head[] = {kFormat, 1, file.created_at, std::move(app), meta_json(file.meta),
                       orv_core::hex::encode(canonical->sha256)};
  const json_text::Node envelope{std::vector<json_text::Member>{{"format", {&head[0]}},
                                                                {"formatVersion", {&head[1]}},
                                                                {"createdAt", {&head[2]}},
                                                                {"app", {&head[3]}},
                                                                {"meta", {&head[4]}},
                                                                {"data", std::move(data)},
                                                                {"sha256", {&head[5]}}}};
  // The indented text is the canonical one plus its white space and the
  // envelope's few members. The white space grows with the nesting: records
  // of records, as servers with their tags are, take some two thirds more.
  const std::size_t hint = 2 * canonical->size + 4096;
  SecretBytes out;
  // A canonical size of 10000 bytes gives a hint of 24096. A hint that is too low costs another
  // growth of the buffer, not lost text.
  json_text::indented(envelope, out, hint);
  out.append("\n");
  // The final line break counts towards the limit. open_bytes applies the same limit, so a plain
  // file that passes here is not refused there for its size.
  if (out.size() > kMaxFile) {
    out.clear();
    return std::unexpected(PortError(Kind::TooLarge));
  }
  return out;
}

// The copy lands in an ordinary vector, which holds no vault because render_json refuses one when
// encrypted is false.
std::expected<std::vector<std::uint8_t>, PortError> render_plain(const BackupFile& file) {
  auto text = render_json(file, false);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::vector<std::uint8_t>(text->data(), text->data() + text->size());
}

// The text inside the container is the same envelope as in a plain file, hash included, and it is
// the only form in which a vault is written.
std::expected<std::vector<std::uint8_t>, PortError> render_encrypted(const BackupFile& file,
                                                                     std::string_view password,
                                                                     const crypto::KdfCosts& costs) {
  auto text = render_json(file, true);
  if (!text) return std::unexpected(std::move(text.error()));
  return crypto::encrypt(text->span(), password, costs);
}

// Checks format, version and data in that order, so a newer file is reported as newer even if its
// data has another layout. The same unreadable text is NotBackup when plain and Decrypt when it
// came out of a container.
std::expected<ParsedFile, PortError> parse_json(std::span<const std::uint8_t> bytes, bool plain) {
  const auto unreadable = [plain] { return std::unexpected(PortError(plain ? Kind::NotBackup : Kind::Decrypt)); };
  // The text may hold secrets: neither the reader's buffers nor the tree
  // leave a copy behind.
  auto parsed = orv_core::json::parse_wiping(as_text(bytes));
  if (!parsed) return unreadable();
  Json& root = *parsed;
  const ScrubOnExit scrubbed{root};

  if (!root.is_object()) return unreadable();
  if (const auto format = root.find("format");
      format == root.end() || !format->is_string() || format->get_ref<const std::string&>() != kFormat) {
    return unreadable();
  }
  const auto version = root.find("formatVersion");
  if (version == root.end() || !version->is_number_unsigned()) return unreadable();
  // Version 2 and above is newer, 1 is read on and 0 is unreadable. A negative or fractional
  // number has already failed the unsigned test.
  if (const auto v = version->get<std::uint64_t>(); v >= 2) {
    return std::unexpected(PortError(Kind::NewerVersion));
  } else if (v != 1) {
    return unreadable();
  }
  const auto data = root.find("data");
  if (data == root.end() || !data->is_object()) return unreadable();
  // The key alone is enough to refuse a plain file, even when its value is null.
  if (plain && data->contains("vault")) return std::unexpected(PortError(Kind::VaultInPlain));

  ParsedFile out;
  // Sections with other names are noted and do not fail the read. They stay in the tree and so
  // remain part of the hash below.
  for (const auto& [key, member] : data->items()) {
    if (!is_section(key)) out.file.unknown_sections.push_back(key);
  }
  // The hash first: reading moves the carried values out of the tree.
  if (plain) {
    // A missing or different hash only clears the flag. The file is still read, and the caller has
    // to look at integrity_ok to learn of it.
    const auto stored = root.find("sha256");
    out.integrity_ok = stored != root.end() && stored->is_string() &&
                       stored->get_ref<const std::string&>() == data_sha256(*data);
  } else {
    // This text exists only because decryption succeeded, so its stored hash is not compared.
    out.integrity_ok = true;
  }
  // Data that cannot be taken fails the whole file, whereas metadata of the wrong shape below
  // merely falls back to defaults.
  auto document = take_backup_data(*data);
  if (!document) return unreadable();
  out.file.data = std::move(*document);
  const auto meta = root.find("meta");
  out.file.meta = read_meta(meta == root.end() ? nullptr : &*meta);
  out.file.created_at = text_or_empty(root, "createdAt");
  if (const auto app = root.find("app"); app != root.end()) {
    out.file.app_version = text_or_empty(*app, "version");
    out.file.app_platform = text_or_empty(*app, "platform");
  }
  return out;
}

// Goes by the content, not by whether a password was passed: a container needs one, and one given
// for plain text is ignored. The size is tested before any decryption or parsing.
std::expected<OpenedBackup, PortError> open_bytes(std::span<const std::uint8_t> bytes,
                                                  std::optional<std::string_view> password) {
  if (bytes.size() > kMaxFile) return std::unexpected(PortError(Kind::TooLarge));
  OpenedBackup out;
  if (crypto::is_container(bytes)) {
    // A newer or damaged file says so before anyone types a password for it.
    if (auto checked = crypto::check(bytes); !checked) return std::unexpected(std::move(checked.error()));
    // An empty password is treated like a missing one, so a caller can ask for it and call again
    // with the same bytes.
    if (!password || password->empty()) return std::unexpected(PortError(Kind::PasswordRequired));
    auto text = crypto::decrypt(bytes, *password);
    if (!text) return std::unexpected(std::move(text.error()));
    auto parsed = parse_json(text->span(), false);
    // Cleared before the result is tested, so that success and failure both drop the decrypted
    // text.
    text->clear();
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    out.file = std::move(parsed->file);
    out.integrity_ok = true;
    out.encrypted = true;
    return out;
  }
  // A UTF-8 byte order mark, which some editors put in front, is skipped in plain text. The span
  // moves on by three bytes and nothing is copied.
  constexpr std::uint8_t kBom[] = {0xEF, 0xBB, 0xBF};
  if (bytes.size() >= 3 && std::equal(kBom, kBom + 3, bytes.begin())) bytes = bytes.subspan(3);
  auto parsed = parse_json(bytes, true);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  out.file = std::move(parsed->file);
  out.integrity_ok = parsed->integrity_ok;
  return out;
}

// Reads to the end of the file and uses the reported size only for the first buffer, since a file
// can change after fstat. At most kMaxFile + 1 bytes are read, enough to tell a file exactly at
// the limit from a larger one.
std::expected<std::vector<std::uint8_t>, PortError> read_file_limited(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the
  // caller; anything but a regular file is refused before reading.
  orv_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(io_error("be.store.port.fileOpenFailed", os_text(errno)));
  struct stat st{};
  // Asks about the open descriptor and not the path, so the file checked is the file read even if
  // the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_error("be.store.port.fileOpenFailed", os_text(errno)));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(io_error("be.store.port.fileOpenFailed", os_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)));
  }
  std::vector<std::uint8_t> out;
  const std::size_t cap = kMaxFile + 1;
  // A reported size of 100 gives 101 bytes, so after the content there is still room for the read
  // that finds the end. The extra byte also keeps the buffer from being empty.
  out.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1, cap));
  std::size_t got = 0;
  while (got < cap) {
    // Reached when the file holds more than was reported. Without new room the read would ask for
    // zero bytes, and its result of 0 would pass for the end of the file.
    if (got == out.size()) out.resize(std::min(cap, out.size() * 2));
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      // A signal interrupted the call before it read anything; got is unchanged, so the same read
      // is made again.
      if (errno == EINTR) continue;
      return std::unexpected(io_error("be.store.port.fileReadFailed", os_text(errno)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxFile) return std::unexpected(PortError(Kind::TooLarge));
  out.resize(got);
  return out;
}

// Leaves the writing to write_bytes_atomic and turns its failure into an Io error with a localized
// message.
std::expected<void, PortError> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto written = orv_core::fsjson::write_bytes_atomic(path, as_text(bytes), orv_core::fsjson::kPrivate);
  if (!written) return std::unexpected(io_error("be.store.port.fileSaveFailed", written.error().display()));
  return {};
}

}  // namespace orv_store::portability::format
