// The text-diff channels: reading one side, saving edited text or a kept copy
// back, and the kept-copy listings. A save never truncates its file: the new
// bytes go to a sibling that then replaces the file, so a failed save leaves
// the old content whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "orv_core/fd_write.hpp"
#include "orv_api/core.hpp"
#include "orv_api/diff_backup.hpp"
#include "orv_api/sftp/service.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/diff.hpp"
#include "orv_sftp/localfs.hpp"
#include "orv_sftp/names.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/transfer_run.hpp"
#include "core/uuid.hpp"

namespace orv_api::sftp {

using orv_core::write_all;

namespace {

namespace diff = orv_sftp::diff;
namespace fs = std::filesystem;
namespace wire = orv_ssh::sftp;
using orv_core::UniqueFd;
using orv_core::audit::Level;
using orv_sftp::fs::FsError;
using orv_sftp::localfs::node_io_message;

ApiError keyed(std::string_view key) { return ApiError::failed(orv_i18n::Msg(key).render()); }
ApiError bad_path() { return keyed("be.api.sftp.badPath"); }
ApiError not_ready() { return ApiError::failed(orv_sftp::names::not_ready()); }
ApiError save_failed(std::string_view e) {
  return ApiError::failed(orv_i18n::Msg("be.api.sftp.saveFailed").arg("e", e).render());
}

// Reads errno, so it must be called straight after the failed call, before another one can change
// the value.
std::error_code last_error() { return {errno, std::system_category()}; }

// The non-empty "path" of a side spec, or nothing.
const std::string* spec_path(const Json& spec) {
  if (!spec.is_object()) return nullptr;
  auto it = spec.find("path");
  if (it == spec.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The view points into the spec and must not outlive it. A missing or non-text kind gives "",
// which diff_key refuses and diff_read treats as a remote side.
std::string_view spec_kind(const Json& spec) {
  auto it = spec.find("kind");
  return it != spec.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : "";
}

const std::string* string_member(const Json& spec, const char* key) {
  auto it = spec.find(key);
  return it != spec.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string server_name(const Conns& conns, std::string_view id) {
  auto conn = conns.get(id);
  if (!conn || !conn->server.is_object()) return {};
  auto it = conn->server.find("name");
  return it != conn->server.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The defaults apply when the page sends nothing: a copy is kept, no change check is made and no
// byte order mark is asked for.
struct WriteOptions {
  std::optional<std::string> expect_sha256;
  bool force = false;
  bool backup = true;
  bool bom = false;
};

WriteOptions read_options(const Json& value) {
  WriteOptions o;
  if (!value.is_object()) return o;
  if (auto* s = string_member(value, "expectSha256")) o.expect_sha256 = *s;
  // Only real JSON booleans count; 1 or "true" leaves the default in place.
  auto flag = [&](const char* key) -> const Json* {
    auto it = value.find(key);
    return it != value.end() && it->is_boolean() ? &*it : nullptr;
  };
  if (auto* f = flag("force")) o.force = f->get<bool>();
  if (auto* f = flag("backup")) o.backup = f->get<bool>();
  if (auto* f = flag("bom")) o.bom = f->get<bool>();
  return o;
}

// A file's present content: its digest always, its bytes only while they
// fit a kept copy, so a huge file costs no more memory than the copy limit.
struct Current {
  std::string sha256;
  std::optional<std::string> bytes;
};

class CurrentBuilder {
 public:
  void feed(std::string_view chunk) {
    // The digest takes in the chunk before the copy limit is looked at, so it covers the whole
    // file even when the bytes are given up.
    hash_.update(chunk);
    if (!held_) return;
    // The limit itself still fits. With a limit of 10, chunks of 6 and 4 bytes are kept, and one
    // more byte drops all of them. held_ then stays false, so a later small chunk cannot start a
    // partial copy.
    if (bytes_.size() + chunk.size() <= diff_backup::kMaxCopyBytes) {
      bytes_.append(chunk);
    } else {
      held_ = false;
      // Swapping with an empty string gives the memory back, which clear() need not do.
      std::string().swap(bytes_);
    }
  }
  // Good for one call: it ends the hash and moves the bytes out.
  Current finish() {
    Current c{hash_.finish_hex(), std::nullopt};
    if (held_) c.bytes = std::move(bytes_);
    return c;
  }

 private:
  diff::Sha256 hash_;
  std::string bytes_;
  bool held_ = true;
};

// Chunks of a local file through one buffer.
class LocalReader {
 public:
  explicit LocalReader(int fd) : fd_(fd), buf_(diff::kReadChunk, '\0') {}
  // The view points into the one buffer and holds until the next call. An empty view means the end
  // of the file; a read broken off by a signal is tried again.
  std::expected<std::string_view, std::error_code> operator()() {
    for (;;) {
      const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n >= 0) return std::string_view(buf_.data(), static_cast<std::size_t>(n));
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

 private:
  int fd_;
  std::string buf_;
};

// Chunks of a remote file; the view lives until the next call.
class RemoteReader {
 public:
  explicit RemoteReader(wire::FileReader& r) : r_(r) {}
  std::expected<std::string_view, wire::ClientError> operator()() {
    auto chunk = r_.read();
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    last_ = std::move(*chunk);
    return std::string_view(last_);
  }

 private:
  wire::FileReader& r_;
  std::string last_;
};

// A missing file is an error here. SideWrite decides whether that matters.
std::expected<Current, std::error_code> read_local_current(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  LocalReader read(fd.get());
  CurrentBuilder current;
  for (;;) {
    auto chunk = read();
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    current.feed(*chunk);
  }
  return current.finish();
}

std::expected<Current, wire::ClientError> read_remote_current(orv_sftp::remote::SftpClient& client,
                                                              const std::string& path) {
  auto opened = client.open_read(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto& reader = opened->second;
  RemoteReader read(reader);
  CurrentBuilder current;
  for (;;) {
    auto chunk = read();
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    if (chunk->empty()) break;
    current.feed(*chunk);
  }
  if (auto closed = reader.close(); !closed) return std::unexpected(std::move(closed.error()));
  return current.finish();
}

// The file a path ends at through its links (a dangling link: the missing
// file it names), so that a save replaces the file and keeps the link.
fs::path follow_links(fs::path path) {
  // The hop limit ends a circle of links, where the last path reached is returned. A relative
  // target counts from the link's own folder: /a/b pointing to ../c gives /a/../c.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec || status.type() != fs::file_type::symlink) break;
    auto target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// Writes a sibling of the file, flushed, with the file's mode (and owner
// where allowed), and renames it over the file. A read-only file stays.
std::error_code replace_local(const std::string& path, std::string_view bytes) {
  const fs::path target = follow_links(path);
  struct stat st {};
  // Follows on from errno: ENOENT means a new file is being made, while any other failure stops
  // the save before something is written.
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return last_error();
  // A rename could put a plain file in the place of a pipe or a device, so anything but a regular
  // file is refused.
  if (exists && !S_ISREG(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  // Renaming needs write access to the folder, not to the file, so without this check a read-only
  // file would be replaced.
  if (exists && ::access(target.c_str(), W_OK) != 0) return last_error();

  // The sibling lies in the same folder because a rename cannot cross file systems. The random
  // part of its name keeps two saves of one file apart.
  fs::path temp = target;
  temp += "." + detail::uuid_v4_simple().substr(0, 8) + std::string(orv_sftp::transfers::kPartialSuffix);
  // O_EXCL refuses a name that is already taken, even by a link. For an existing file the sibling
  // starts as 0600, so its content is not readable more widely before the real mode is set; a new
  // file gets 0666 less the umask.
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exists ? 0600 : 0666));
  if (!fd) return last_error();
  std::error_code ec;
  // The owner is changed first because a change of owner can clear the set-id bits, which fchmod
  // then puts back. A failed fchown is accepted, a failed fchmod is not.
  if (exists) {
    (void)::fchown(fd.get(), st.st_uid, st.st_gid);
    if (::fchmod(fd.get(), st.st_mode & 07777) != 0) ec = last_error();
  }
  if (!ec) ec = write_all(fd.get(), bytes);
  // The data is flushed before the rename, so that after a crash the file's name does not lead to
  // content that had not reached the disk.
  if (!ec && ::fsync(fd.get()) != 0) ec = last_error();
  // The close runs even after an error, but its own error counts only when no earlier one is set.
  if (auto closed = fd.close(); !ec) ec = closed;
  if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(temp.c_str());
    return ec;
  }
  // Flushing the folder makes the rename itself last through a crash. The new file is already in
  // place by now, so a failure here is not reported. A bare file name has no parent path and uses
  // ".".
  UniqueFd folder(
      ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return {};
}

// The same over SFTP: "<file>.varnhelm-part" with the file's mode (the
// server's default for a new file), then replaced over the file. The error
// is the text of the failed step ("sftp: ..." or "io: ...").
std::expected<void, std::string> replace_remote(wire::SftpClient session, const std::string& path,
                                                std::string_view bytes) {
  const auto sftp_text = [](const wire::ClientError& e) { return "sftp: " + e.display(); };
  std::string target = path;
  // Only a link is resolved, so that the file behind it is replaced and the link stays. If the
  // server cannot resolve it, the path is used as given.
  if (auto l = session.lstat(path); l && l->permissions && (*l->permissions & S_IFMT) == S_IFLNK) {
    if (auto real = session.realpath(path)) target = std::move(*real);
  }
  std::optional<std::uint32_t> mode;
  // A missing file is fine and leaves the mode empty, while other errors stop the save. A server
  // that sends no permissions also leaves it empty, and then neither the type nor the write bits
  // are checked.
  if (auto a = session.stat(target); a && a->permissions) {
    const std::uint32_t perm = *a->permissions;
    if ((perm & S_IFMT) != S_IFREG)
      return std::unexpected("sftp: " + std::make_error_code(std::errc::is_a_directory).message());
    // One write bit for owner, group or others is enough: 0644 & 0222 is 0200 and passes, 0444 &
    // 0222 is 0 and is refused.
    if ((perm & 0222) == 0)
      return std::unexpected("sftp: " + wire::status_name(static_cast<std::uint32_t>(wire::Status::PermissionDenied)));
    // Cuts the file type off: 0100644 becomes 0644.
    mode = perm & 07777;
  } else if (!a && !a.error().is(wire::Status::NoSuchFile)) {
    return std::unexpected(sftp_text(a.error()));
  }

  // Unlike the local sibling this name has no random part, so a leftover has to go first or the
  // exclusive create would fail on it.
  const std::string part = target + std::string(orv_sftp::transfers::kPartialSuffix);
  (void)session.remove(part);  // a leftover of an earlier failed save
  wire::Attrs attrs;
  attrs.permissions = mode;
  auto writer = session.create_write(part, wire::kCreat | wire::kExcl, attrs);
  if (!writer) return std::unexpected(sftp_text(writer.error()));
  // From here on a failure removes the sibling, and the target has not been touched yet.
  auto io_fail = [&](const wire::ClientError& e) {
    (void)session.remove(part);
    return std::unexpected("io: " + e.display());
  };
  if (auto w = writer->write(bytes); !w) return io_fail(w.error());
  // Flushing is an extension that not every server has, so "unsupported" is accepted while other
  // errors fail the save.
  if (auto f = writer->fsync(); !f && !f.error().is(wire::Status::OpUnsupported)) return io_fail(f.error());
  // A failed close counts as a failed write, so the replace below runs only on a file that was
  // closed without error.
  if (auto c = writer->close(); !c) return io_fail(c.error());
  if (mode) {
    // The server's umask may have narrowed the mode at creation.
    wire::Attrs exact;
    exact.permissions = *mode;
    (void)session.setstat(part, exact);
  }
  if (auto r = orv_sftp::fs::over_session(session)->replace(part, target); !r) {
    (void)session.remove(part);
    return std::unexpected("sftp: " + r.error().message);
  }
  return {};
}

Json written(std::uint64_t size, std::string sha256, const std::optional<std::string>& backup_id) {
  Json o = Json::object();
  o["written"] = true;
  o["size"] = size;
  o["sha256"] = std::move(sha256);
  // Null tells the page that no copy was kept, for example because the content was the same or too
  // large.
  o["backupId"] = backup_id ? Json(*backup_id) : Json(nullptr);
  return o;
}

}  // namespace

std::expected<std::string, ApiError> Inner::diff_key(const Json& spec) {
  const std::string* path = spec_path(spec);
  if (!path) return std::unexpected(bad_path());
  const auto kind = spec_kind(spec);
  if (kind == "local") return diff_backup::local_key(*path);
  if (kind != "remote") return std::unexpected(bad_path());
  const std::string* id = string_member(spec, "sftpId");
  if (!id) return std::unexpected(bad_path());
  auto conn = conns->get(*id);
  if (!conn) return std::unexpected(not_ready());
  // The key is made from the server id and not the connection id, so copies are found again over a
  // later connection to the same server. The connection must be in the table, but it need not be
  // ready.
  return diff_backup::remote_key(conn->server_id(), *path);
}

// Anything that is neither "local" nor "backup" is read as a remote side. The path is required for
// a kept copy too, although that one is looked up by its id.
Reply Inner::diff_read(const Json& spec) {
  const std::string* path = spec_path(spec);
  if (!path) return std::unexpected(bad_path());
  const auto kind = spec_kind(spec);

  if (kind == "local") {
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0)
      return std::unexpected(ApiError::failed(node_io_message(last_error(), "stat", *path)));
    // Checked before the open, since opening a pipe could block.
    if (!S_ISREG(st.st_mode)) return std::unexpected(keyed("be.api.sftp.filesOnly"));
    UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(ApiError::failed(node_io_message(last_error(), "open", *path)));
    auto source =
        diff::read_diff_source(LocalReader(fd.get()), *path, static_cast<std::uint64_t>(st.st_size), diff::kTextLimit);
    if (!source) return std::unexpected(ApiError::failed(FsError::from(source.error()).message));
    return source->to_json();
  }

  if (kind == "backup") {
    const std::string* id = string_member(spec, "id");
    auto copy = backups->read(id ? std::string_view(*id) : std::string_view());
    if (!copy) return std::unexpected(keyed("be.api.sftp.backupNotFound"));
    const std::string& bytes = copy->second;
    auto source = diff::read_diff_source(diff::MemoryReader(bytes), copy->first.label, bytes.size(), diff::kTextLimit);
    return source->to_json();
  }

  // A remote side. A non-text id is taken by its JSON text, a missing one
  // as "undefined", which names no connection.
  std::string id = "undefined";
  if (auto it = spec.find("sftpId"); it != spec.end() && !it->is_null()) {
    id = it->is_string() ? it->get<std::string>() : it->dump();
  }
  auto client_ = client(id);
  if (!client_) return std::unexpected(client_.error());
  auto opened = client_->open_read(*path);
  if (!opened) return std::unexpected(ApiError::failed(FsError::from(opened.error()).message));
  std::string label = server_name(*conns, id) + ":" + *path;
  auto& reader = opened->second;
  auto source = diff::read_diff_source(RemoteReader(reader), std::move(label), opened->first, diff::kTextLimit);
  if (!source) return std::unexpected(ApiError::failed(FsError::from(source.error()).message));
  (void)reader.close();
  return source->to_json();
}

namespace {

// One save of `bytes` to the side: the change check, the kept copy of what
// is replaced, the write and its audit.
class SideWrite {
 public:
  SideWrite(Inner& inner, const Json& spec, const Json& options, bool restore)
      : inner_(inner), spec_(spec), options_(read_options(options)), restore_(restore) {}

  // The order matters: the present content is read, compared and copied before the write, so an
  // early return up to that point leaves the file as it was.
  Reply run(std::string_view bytes) {
    const std::string* path = spec_path(spec_);
    if (!path) return std::unexpected(bad_path());
    path_ = *path;
    const bool local = spec_kind(spec_) == "local";
    // Without an expected digest, or with force, the save does not depend on what the file holds
    // now.
    const bool need_current = options_.expect_sha256 && !options_.force;

    std::optional<orv_sftp::remote::SftpClient> client;
    if (!local) {
      const std::string* id = string_member(spec_, "sftpId");
      if (!id) return std::unexpected(bad_path());
      id_ = *id;
      auto c = inner_.client(id_);
      if (!c) return std::unexpected(c.error());
      client.emplace(std::move(*c));
    }

    std::optional<Current> current;
    // A failed read is fatal only for the change check. With backup alone, saving to a file that
    // does not exist yet leaves current empty, and the save goes on without a copy.
    if (need_current || options_.backup) {
      if (local) {
        auto read = read_local_current(path_);
        if (read) {
          current = std::move(*read);
        } else if (need_current) {
          return std::unexpected(ApiError::failed(node_io_message(read.error(), "open", path_)));
        }
      } else {
        auto read = read_remote_current(*client, path_);
        if (read) {
          current = std::move(*read);
        } else if (need_current) {
          return std::unexpected(ApiError::failed(FsError::from(read.error()).message));
        }
      }
    }

    // A change is a normal reply, not an error, and nothing has been written. The page gets the
    // present digest and can send the save again with that one or with force.
    if (need_current && current && current->sha256 != *options_.expect_sha256) {
      Json o = Json::object();
      o["changed"] = true;
      o["currentSha256"] = current->sha256;
      return o;
    }

    std::string new_sha = diff::sha256_hex(bytes);
    std::optional<std::string> backup_id;
    // When old and new bytes have the same digest, nothing would be lost and no copy is made; the
    // write still takes place.
    if (options_.backup && current && current->sha256 != new_sha) {
      auto key = inner_.diff_key(spec_);
      if (!key) return std::unexpected(key.error());
      // Content over the copy limit has a digest but no bytes. The save goes on, and the reply
      // then has no backup id.
      if (current->bytes) {
        auto added = inner_.backups->add(*key, label(local), *current->bytes, diff_backup::now_ms());
        // A copy that could not be stored stops the save while the old content is still in place.
        // A success without an entry just leaves the backup id empty.
        if (!added) {
          return std::unexpected(
              ApiError::failed(orv_i18n::Msg("be.api.sftp.backupFailed").arg("e", added.error().display()).render()));
        }
        if (*added) backup_id = (*added)->id;
      }
    }

    Json detail = Json::object();
    detail["path"] = path_;
    detail["size"] = bytes.size();
    detail["backup"] = backup_id.has_value();
    if (local) {
      const auto ec = replace_local(path_, bytes);
      // A local save is logged whether it worked or not, with the outcome in "ok". A remote save
      // is logged only after it succeeded.
      detail["ok"] = !ec;
      inner_.core->audit->info(restore_ ? "local.compare.restore" : "local.compare.write",
                               orv_core::audit::detail(std::move(detail)));
      if (ec) return std::unexpected(ApiError::failed(node_io_message(ec, "open", path_)));
    } else {
      // Asked for again because the connection may have closed while the old content was being
      // read and copied.
      auto session = inner_.session_if_ready(id_);
      if (!session) return std::unexpected(not_ready());
      if (auto r = replace_remote(std::move(*session), path_, bytes); !r)
        return std::unexpected(save_failed(r.error()));
      client->log(Level::Info, restore_ ? "sftp.compare.restore" : "sftp.compare.write", std::move(detail));
    }
    return written(bytes.size(), std::move(new_sha), backup_id);
  }

 private:
  std::string label(bool local) const {
    if (local) return orv_i18n::Msg("be.api.sftp.localLabel").arg("path", path_).render_in(orv_i18n::stored_language());
    return server_name(*inner_.conns, id_) + ": " + path_;
  }

  Inner& inner_;
  const Json& spec_;
  WriteOptions options_;
  bool restore_;
  std::string path_;
  std::string id_;
};

}  // namespace

// The digest and size in the reply are those of the bytes after this conversion, not of the text
// as sent, so they fit the file on the next change check.
Reply Inner::diff_write(const Json& spec, const Json& text, const Json& options) {
  if (!text.is_string()) return std::unexpected(keyed("be.api.error.badRequest"));
  const bool bom = read_options(options).bom;
  const std::string bytes = diff::bytes_to_write(text.get_ref<const std::string&>(), bom);
  return SideWrite(*this, spec, options, false).run(bytes);
}

Reply Inner::diff_restore(const Json& spec, const Json& copy_id, const Json& options) {
  auto copy = backups->read(copy_id.is_string() ? std::string_view(copy_id.get_ref<const std::string&>()) : "");
  if (!copy) return std::unexpected(keyed("be.api.sftp.backupNotFound"));
  auto key = diff_key(spec);
  if (!key) return std::unexpected(key.error());
  // A copy may go back only to the file it was made from, so the key of the target has to equal
  // the one stored with it.
  if (copy->first.key != *key) return std::unexpected(keyed("be.api.sftp.backupWrongFile"));
  // The bytes are written back as they are; the bom option has no effect here. Unless backup is
  // off, the content replaced by the restore is itself considered for a copy.
  return SideWrite(*this, spec, options, true).run(copy->second);
}

Reply Inner::diff_backups(const Json& spec) {
  // The same key as for saving, so the copies of a remote file can be listed only while its
  // connection is in the table.
  auto key = diff_key(spec);
  if (!key) return std::unexpected(key.error());
  Json out = Json::array();
  for (const auto& e : backups->list(*key, diff_backup::now_ms())) out.push_back(e.to_json());
  return out;
}

Reply Inner::diff_backups_usage() {
  // The figures are taken first; creating the folder is then tried before its path is reported,
  // and a failure there does not fail the request.
  auto [count, bytes] = backups->usage();
  (void)backups->ensure_dir();
  Json o = Json::object();
  o["count"] = count;
  o["bytes"] = bytes;
  o["dir"] = orv_i18n::param_text(backups->dir());
  return o;
}

Reply Inner::diff_backups_clear() {
  // The number that clear returns goes into both the audit entry and the reply, also when it is 0.
  const std::uint64_t n = backups->clear();
  Json detail = Json::object();
  detail["count"] = n;
  core->audit->info("compare.backups.clear", orv_core::audit::detail(std::move(detail)));
  return Json(n);
}

}  // namespace orv_api::sftp
