/*
 * Keeps each label's client key as a small JSON object in its own file, and splits the pairing
 * credential. Both read and write pass check_folder before they touch a key file. read separates
 * "no usable key", an empty optional, from refusals and system errors. write fills a temporary
 * file and renames it over the key as the last change, so a reader meets either the old content or
 * the new. Both wipe the text buffer that held the secret once it has served.
 */
#include "keyfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "io.hpp"
#include "json.hpp"

namespace vmcp::keyfile {

// The label becomes part of a file name, so dots and slashes are left out: "work-2" passes, while
// "-a", "Work" and 25 letters do not.
bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 24 || label.front() == '-') return false;
  for (const char c : label) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::optional<fs::path> data_home(const EnvLookup& env) {
  if (auto data = env("XDG_DATA_HOME"); data && !data->empty() && fs::path(*data).is_absolute()) return fs::path(*data);
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".local" / "share";
  return std::nullopt;
}

fs::path keys_dir(const fs::path& base) { return base / "Varnhelm" / "mcp"; }

fs::path key_path(const fs::path& base, std::string_view label) {
  return keys_dir(base) / ("client-" + std::string(label) + ".key");
}

namespace {

KeyError os_error(const fs::path& path, int err) { return {path.string() + ": " + io::os_text(err)}; }

// The key folder, when it is there, must be ours and closed to others.
std::optional<KeyError> check_folder(const fs::path& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return os_error(dir, errno);
  // lstat does not follow links, so a link to a folder fails S_ISDIR. The mask catches every group
  // and other bit: 0750 leaves 050 and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return KeyError{"the key folder must be a folder of this user's that nobody else can open: " + dir.string()};
  }
  return std::nullopt;
}

// Expects lower case. A name counts alone or when " -" or " (" follows, so "onedrive - work" and
// "dropbox (home)" match but "megaphone" does not.
bool sync_name(const std::string& c) {
  static constexpr std::array<std::string_view, 14> kNames = {
      "onedrive", "dropbox", "google drive", "googledrive", "icloud",       "iclouddrive", "nextcloud",
      "owncloud", "syncthing", "box sync",  "pcloud",      "mega",   "sync.com", "resilio sync"};
  for (const auto n : kNames) {
    if (c == n) return true;
    if (c.size() > n.size() + 1 && c.compare(0, n.size(), n) == 0 &&
        (c.compare(n.size(), 2, " -") == 0 || c.compare(n.size(), 2, " (") == 0)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_sync_folder(const fs::path& dir) {
  std::string prev;
  for (const auto& part : dir) {
    std::string c = part.string();
    for (char& ch : c) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    // "roaming" counts only directly below "appdata"; elsewhere it is an ordinary name.
    if (prev == "appdata" && c == "roaming") return true;
    if (sync_name(c)) return true;
    prev = std::move(c);
  }
  return false;
}

std::expected<std::optional<Key>, KeyError> read(const fs::path& base, std::string_view label) {
  const fs::path dir = keys_dir(base);
  const fs::path path = key_path(base, label);
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) {
    // No folder yet means no key yet, which is not an error.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return std::unexpected(os_error(dir, errno));
  }
  if (auto e = check_folder(dir)) return std::unexpected(*e);
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(os_error(path, errno));
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(KeyError{"the key file is a link: " + path.string()});
  // The mask 07777 takes in the set-id and sticky bits too, so a regular file passes with exactly
  // 0600.
  if (S_ISREG(st.st_mode) && (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600)) {
    return std::unexpected(KeyError{"the key file must be this user's with mode 0600: " + path.string()});
  }
  // O_NOFOLLOW refuses a link put there since the lstat, and O_NONBLOCK keeps the open from
  // waiting on a pipe that has no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error(path, errno));
  struct stat opened{};
  // The checks above went by name. Equal device and inode numbers tie them to the file that was
  // really opened.
  if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    ::close(fd);
    return std::unexpected(KeyError{"the key file changed while it was read: " + path.string()});
  }
  // The extra byte reveals an oversized file: got reaches 65537 only when there is more than
  // kMaxFile.
  std::string text(kMaxFile + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      const int err = errno;
      ::close(fd);
      wipe(text.data(), text.size());
      return std::unexpected(os_error(path, err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A file larger than any key is as unusable as a malformed one.
  if (got > kMaxFile) {
    wipe(text.data(), text.size());
    return std::nullopt;
  }
  auto doc = json::parse(std::string_view(text).substr(0, got));
  wipe(text.data(), text.size());
  if (!doc || !doc->value.is_object()) return std::nullopt;
  json::Value& value = doc->value;
  auto id = json::text(value, "clientId");
  auto secret = json::text(value, "secret");
  std::optional<Key> key;
  if (id && secret) {
    // id and secret are views into the parsed value, so the key has to be built before the loop
    // below wipes those strings.
    key = Key{std::string(*id), SecretText(*secret), 0};
    // An expiry that is missing, not an integer or beyond int64 becomes 0.
    if (const auto* exp = json::find(value, "expiresAt")) key->expires_at = json::as_int(*exp).value_or(0);
  }
  // Goes over the members rather than the names, so a second "secret" under a repeated key is
  // wiped as well.
  for (auto& [name, member] : value.get_ref<json::Value::object_t&>()) {
    if (member.is_string()) {
      auto& s = member.get_ref<std::string&>();
      wipe(s.data(), s.size());
    }
  }
  return key;
}

std::expected<fs::path, KeyError> write(const fs::path& base, std::string_view label, const Key& key) {
  const fs::path dir = keys_dir(base);
  // Comes before anything is created, so a refusal leaves no folders behind.
  if (is_sync_folder(dir)) {
    return std::unexpected(KeyError{"refusing to store the key in a synced or roaming folder: " + dir.string()});
  }
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected(KeyError{dir.parent_path().string() + ": " + ec.message()});
  // An existing folder is fine here; check_folder then judges its type, owner and mode.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(dir, errno));
  if (auto e = check_folder(dir)) return std::unexpected(*e);

  std::array<std::uint8_t, 6> random{};
  if (!random_bytes(random)) return std::unexpected(KeyError{"no random bytes for the temporary file"});
  // The temporary file sits in the key's own folder because rename cannot cross file systems.
  const fs::path tmp = dir / (".client-" + std::string(label) + ".tmp-" + hex(random));
  const fs::path path = key_path(base, label);

  json::Value doc = json::Value::object();
  doc["clientId"] = key.client_id;
  doc["secret"] = key.secret.view();
  doc["expiresAt"] = key.expires_at;
  std::string text = json::dump(doc) + '\n';
  auto& secret = doc["secret"].get_ref<std::string&>();
  wipe(secret.data(), secret.size());
  // The caller passes errno by value, so the close and unlink in here cannot alter the reported
  // error. A negative fd means it is already closed.
  auto fail = [&](int fd, const fs::path& at, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    wipe(text.data(), text.size());
    return std::unexpected(os_error(at, err));
  };
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    wipe(text.data(), text.size());
    return std::unexpected(os_error(tmp, err));
  }
  // The umask may have taken bits from the mode given to open, and read() accepts nothing but
  // 0600.
  if (::fchmod(fd, 0600) != 0) return fail(fd, tmp, errno);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(fd, tmp, n < 0 ? errno : EIO);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The content must reach the disk before the rename, or a crash could leave the key's name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail(fd, tmp, errno);
  if (::close(fd) != 0) return fail(-1, tmp, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(-1, path, errno);
  wipe(text.data(), text.size());
  // The rename is durable only once the folder is on disk.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new key already stands under its name here, so an error from this point on does not mean
  // that the old one is still there.
  if (dfd < 0) return std::unexpected(os_error(dir, errno));
  const int synced = ::fsync(dfd);
  const int err = errno;
  ::close(dfd);
  if (synced != 0) return std::unexpected(os_error(dir, err));
  return path;
}

// Splits at the first dot and needs text on both sides. The secret is decoded only to check that
// it is 32 bytes long; the encoded text is what is kept.
std::optional<PairCreds> parse_pair(std::string_view value) {
  const auto dot = value.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == value.size()) return std::nullopt;
  const std::string_view secret = value.substr(dot + 1);
  auto bytes = unb64url(secret);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  return PairCreds{std::string(value.substr(0, dot)), SecretText(secret)};
}

}  // namespace vmcp::keyfile
