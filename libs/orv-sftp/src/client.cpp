/*
 * Carries out file operations on a server through an SFTP session and records them in the audit
 * log. Paths are first made absolute by resolve; the work then runs inside audited, which logs its
 * outcome, while errors found earlier are returned without an entry. The batch forms of chmod,
 * chown and remove resolve all paths up front and stop at the first failure, whereas chmod_each
 * and chown_each give every path its own result. Windows servers are recognised by paths shaped
 * like /C:/Users, which bring extra name checks and a special rename.
 */
#include "orv_sftp/client.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>

#include "folder_read.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/accounts.hpp"
#include "orv_sftp/names.hpp"
#include "orv_sftp/posix.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/windows_names.hpp"

namespace orv_sftp::remote {
namespace {

namespace wire = orv_ssh::sftp;
using names::OpError;
using orv_core::Json;
using orv_core::audit::Level;
using orv_i18n::Msg;

// Link targets examined at once by a listing: a share of the client's
// request window, so a folder of many links does not flood the session.
constexpr std::size_t kLinkStatsInFlight = 16;
// Temporary names tried by a case-only rename before giving up.
constexpr std::uint32_t kCaseTempTries = 1000;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Matches "C:", "C:\x" and "C:/x". "C:x" does not match and is treated as an ordinary relative
// name.
bool windows_drive(std::string_view p) {
  return p.size() >= 2 && ascii_letter(p[0]) && p[1] == ':' && (p.size() == 2 || p[2] == '\\' || p[2] == '/');
}

// The server's own form of a drive path: "/C:" and "/C:/x" match, "/C:x" does not.
bool slashed_drive(std::string_view p) {
  return p.size() >= 3 && p[0] == '/' && ascii_letter(p[1]) && p[2] == ':' &&
         (p.size() == 3 || p[3] == '/' || p[3] == '\\');
}

std::string octal4(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", v);
  return buf;
}

// Whole, finite, below 9e15 in magnitude and within [0, max].
std::optional<std::uint32_t> whole_in(double v, double max) {
  if (!std::isfinite(v) || std::trunc(v) != v || std::fabs(v) >= 9e15 || v < 0 || v > max) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Empty when an id is invalid and also when both are missing, so callers report either case as a
// bad owner. The maximum is one below the largest 32-bit value, because chown takes 4294967295 to
// mean "leave unchanged".
std::optional<OwnerChange> owner_change(std::optional<double> uid, std::optional<double> gid) {
  constexpr double kMaxId = 4294967294.0;
  if (!uid && !gid) return std::nullopt;
  OwnerChange c;
  // The assignment inside the condition stores the converted id and tests it in one step.
  if (uid && !(c.uid = whole_in(*uid, kMaxId))) return std::nullopt;
  if (gid && !(c.gid = whole_in(*gid, kMaxId))) return std::nullopt;
  return c;
}

Json id_json(const std::optional<std::uint32_t>& id) { return id ? Json(*id) : Json(nullptr); }

Json path_array(const std::vector<std::string>& paths) {
  Json a = Json::array();
  for (const auto& p : paths) a.push_back(p);
  return a;
}

// Lowers all of Unicode by ICU's default locale, so names that differ only in the case of accented
// letters also compare equal.
std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

FileKind kind_of(std::uint32_t type) {
  switch (type) {
    case detail::kTypeDir: return FileKind::Dir;
    case detail::kTypeLink: return FileKind::Link;
    case detail::kTypeFile: return FileKind::File;
    default: return FileKind::Other;
  }
}

// Runs `op`; logs `fields`, the extra fields of a success, "ok" and, on
// failure, "error" (then at level error).
template <class T, class Op, class Extra>
OpResult<T> audited(const SftpClient& c, Level level, std::string_view event, Json fields, Op&& op,
                    Extra&& extra) {
  OpResult<T> r = op();
  if (r) {
    // A void result has no value to hand over, so `extra` then receives the fields alone.
    if constexpr (std::is_void_v<T>) extra(fields);
    else extra(fields, *r);
    fields["ok"] = true;
    c.log(level, event, std::move(fields));
  } else {
    fields["ok"] = false;
    fields["error"] = r.error().message;
    c.log(Level::Error, event, std::move(fields));
  }
  return r;
}

// Accepts any arguments and so fits both ways in which audited calls it.
constexpr auto kNoExtra = [](auto&&...) {};

}  // namespace

void SftpClient::log(Level level, std::string_view event, Json detail) const {
  // Without an audit log this does nothing, so callers need not check for one.
  if (!audit_) return;
  orv_core::audit::AuditFields f;
  f.conn_id = ctx_.conn_id;
  f.server = ctx_.server;
  f.user = ctx_.user;
  f.detail = std::move(detail);
  audit_->log(level, event, std::move(f));
}

OpResult<std::string> SftpClient::home() {
  // The server resolves "." to the folder in which the session starts.
  auto r = session_.realpath(".");
  if (!r) return std::unexpected(names::sftp_error(r.error()));
  // Every resolved path is built on it: it must be absolute.
  if (!r->starts_with('/') || r->find('\0') != std::string::npos)
    return std::unexpected(names::sftp_error(detail::bad_message()));
  return std::move(*r);
}

OpResult<std::string> SftpClient::resolve(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos)
    return std::unexpected(OpError::make(Msg("be.sftp.badPath").render()));
  std::string p(path);
  bool drive = windows_drive(p);
  // On a POSIX server "C:\Users" is a legal file name, so the shape of the home folder decides.
  // With home /C:/Users/me it becomes /C:/Users; with home /home/me it stays a relative name below
  // that folder. The extra request is made only for paths that look like this.
  if (drive || (slashed_drive(p) && p.find('\\') != std::string::npos)) {
    auto h = home();
    if (!h) return std::unexpected(h.error());
    if (slashed_drive(*h)) {
      if (drive) {
        p = names::windows_drive_path(p).value_or(p);
      } else {
        std::ranges::replace(p, '\\', '/');
      }
    }
  }
  if (!p.starts_with('/')) {
    auto h = home();
    if (!h) return std::unexpected(h.error());
    p = posix::join(*h, p);
  }
  return strip_trailing_slashes(posix::normalize(p));
}

// All or nothing: one bad path fails the batch before the caller has changed anything on the
// server.
OpResult<std::vector<std::string>> SftpClient::resolve_all(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    auto r = resolve(p);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// Uses the path as given, without resolve, and returns the session's own errors. The size comes
// from a stat before the open, so it may differ from the number of bytes read later; a size the
// server does not send counts as 0. The log entry is written before the open and thus also exists
// when that fails.
wire::Result<std::pair<std::uint64_t, wire::FileReader>> SftpClient::open_read(std::string_view path) {
  auto a = session_.stat(path);
  if (!a) return std::unexpected(a.error());
  std::uint64_t size = a->size.value_or(0);
  Json fields = Json::object();
  fields["path"] = std::string(path);
  fields["size"] = size;
  log(Level::Info, "sftp.compare.read", std::move(fields));
  auto reader = session_.open_read(path);
  if (!reader) return std::unexpected(reader.error());
  return std::pair<std::uint64_t, wire::FileReader>(size, std::move(*reader));
}

OpResult<DirListing> SftpClient::list(std::string_view path) {
  auto resolved = resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  Json fields = Json::object();
  fields["path"] = *resolved;
  return audited<DirListing>(
      *this, Level::Debug, "sftp.list", std::move(fields),
      [&]() -> OpResult<DirListing> {
        auto names = detail::read_folder(session_, *resolved);
        if (!names) return std::unexpected(names::sftp_error(names.error(), *resolved));
        DirListing out{*resolved, {}};
        out.entries.reserve(names->size());
        std::vector<std::pair<std::size_t, std::string>> links;
        for (auto& n : *names) {
          const auto& a = n.attrs;
          // Without permissions the type bits are 0 and the entry is listed as Other.
          std::uint32_t perm = a.permissions.value_or(0);
          FileEntry e;
          e.kind = kind_of(perm & detail::kTypeMask);
          e.size = e.kind == FileKind::Dir ? 0 : a.size.value_or(0);
          // The protocol counts seconds; the entry holds milliseconds.
          e.mtime = a.times ? static_cast<double>(a.times->mtime) * 1000.0 : 0.0;
          e.mode = perm & 07777;
          if (a.ids) {
            e.uid = a.ids->uid;
            e.gid = a.ids->gid;
          }
          // Must come before the two lines below: the current size is the index this entry is
          // about to get, and the file name is moved away next.
          if (e.kind == FileKind::Link) links.emplace_back(out.entries.size(), posix::join(*resolved, n.filename));
          e.name = std::move(n.filename);
          out.entries.push_back(std::move(e));
        }
        // A dangling or unreadable target is simply not a folder.
        std::atomic<std::size_t> next{0};
        auto work = [&] {
          // The shared counter hands each link to exactly one worker, and each worker writes only
          // to that link's entry. The vector does not grow meanwhile, so no lock is needed.
          for (std::size_t i; (i = next.fetch_add(1)) < links.size();) {
            // stat follows the link, whereas the attributes from the listing describe the link
            // itself.
            auto t = session_.stat(links[i].second);
            out.entries[links[i].first].link_to_dir = t && detail::type_bits(*t) == detail::kTypeDir;
          }
        };
        {
          // At most 16 threads, and none for a folder without links. Leaving this block joins them
          // all, so the entries are complete afterwards.
          std::vector<std::jthread> workers;
          for (std::size_t w = 0; w < std::min(links.size(), kLinkStatsInFlight); ++w) workers.emplace_back(work);
        }
        // Has to wait for the workers, because `links` refers to entries by their unsorted
        // positions.
        names::sort_entries(out.entries);
        return out;
      },
      [](Json& f, const DirListing& l) { f["count"] = l.entries.size(); });
}

OpResult<std::uint64_t> SftpClient::chmod(const std::vector<std::string>& paths, double mode, bool recursive) {
  // The mode arrives as a double and must be a whole number from 0 to 4095: 493 is accepted and
  // logged as "0755", 493.5 is refused.
  auto m = whole_in(mode, 07777);
  if (!m) return std::unexpected(OpError::make(Msg("be.sftp.remote.badMode").render()));
  auto resolved = resolve_all(paths);
  if (!resolved) return std::unexpected(resolved.error());
  Json fields = Json::object();
  fields["paths"] = path_array(*resolved);
  fields["mode"] = octal4(*m);
  fields["recursive"] = recursive;
  return audited<std::uint64_t>(
      *this, Level::Info, "sftp.chmod", std::move(fields),
      [&]() -> OpResult<std::uint64_t> {
        std::uint64_t counter = 0;
        // One counter runs through all paths. A failure ends the loop and discards the count;
        // changes already made stay in place.
        for (const auto& p : *resolved)
          if (auto r = apply_attrs(session_, p, AttrChange{*m}, recursive, counter, true); !r)
            return std::unexpected(names::sftp_error(r.error()));
        return counter;
      },
      [](Json& f, std::uint64_t n) { f["changedEntries"] = n; });
}

// Returns one result per input, in the same order. Each path is resolved, changed and logged
// separately, so a failure does not keep the later ones from being tried.
std::vector<PathResult> SftpClient::chmod_each(const std::vector<std::string>& paths, const ModeChange& change) {
  std::vector<PathResult> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    auto resolved = resolve(path);
    if (!resolved) {
      // There is no resolved path to report here, so the result carries the caller's text; the
      // results below carry the resolved path.
      out.push_back(PathResult::fail(path, resolved.error().message));
      continue;
    }
    Json fields = Json::object();
    fields["paths"] = Json::array({*resolved});
    fields["set"] = octal4(change.set);
    fields["clear"] = octal4(change.clear);
    fields["recursive"] = change.recursive;
    fields["scope"] = std::string(as_str(change.scope));
    fields["stripFileExec"] = change.strip_file_exec;
    TreeRun run;
    auto r = audited<std::uint64_t>(
        *this, Level::Info, "sftp.chmod", std::move(fields),
        [&]() -> OpResult<std::uint64_t> {
          apply_mode_tree(session_, *resolved, change, run, true);
          // The walk itself returns nothing and leaves its tally in `run`. A single failed item
          // makes the whole path a failure, even when others were changed.
          if (run.first_failure) return std::unexpected(OpError::make(run.describe(*resolved)));
          return run.changed;
        },
        [](Json& f, std::uint64_t n) { f["changedEntries"] = n; });
    out.push_back(r ? PathResult::success(*resolved) : PathResult::fail(*resolved, r.error().message));
  }
  return out;
}

OpResult<std::uint64_t> SftpClient::chown(const std::vector<std::string>& paths, std::optional<double> uid,
                                          std::optional<double> gid, bool recursive) {
  auto owner = owner_change(uid, gid);
  if (!owner) return std::unexpected(OpError::make(Msg("be.sftp.remote.badOwner").render()));
  auto resolved = resolve_all(paths);
  if (!resolved) return std::unexpected(resolved.error());
  Json fields = Json::object();
  fields["paths"] = path_array(*resolved);
  fields["uid"] = id_json(owner->uid);
  fields["gid"] = id_json(owner->gid);
  fields["recursive"] = recursive;
  return audited<std::uint64_t>(
      *this, Level::Info, "sftp.chown", std::move(fields),
      [&]() -> OpResult<std::uint64_t> {
        // As in chmod, the count spans all paths and is lost when one fails, without undoing
        // earlier changes.
        std::uint64_t counter = 0;
        for (const auto& p : *resolved)
          if (auto r = apply_attrs(session_, p, AttrChange{*owner}, recursive, counter, true); !r)
            return std::unexpected(names::sftp_error(r.error()));
        return counter;
      },
      [](Json& f, std::uint64_t n) { f["changedEntries"] = n; });
}

std::vector<PathResult> SftpClient::chown_each(const std::vector<std::string>& paths, std::optional<double> uid,
                                               std::optional<double> gid, bool recursive) {
  std::vector<PathResult> out;
  out.reserve(paths.size());
  // The ids are the same for every path, so they are checked once; bad ones yield a failure for
  // each path without a request to the server.
  auto owner = owner_change(uid, gid);
  if (!owner) {
    std::string message = Msg("be.sftp.remote.badOwner").render();
    for (const auto& p : paths) out.push_back(PathResult::fail(p, message));
    return out;
  }
  for (const auto& path : paths) {
    auto resolved = resolve(path);
    if (!resolved) {
      out.push_back(PathResult::fail(path, resolved.error().message));
      continue;
    }
    Json fields = Json::object();
    fields["paths"] = Json::array({*resolved});
    fields["uid"] = id_json(owner->uid);
    fields["gid"] = id_json(owner->gid);
    fields["recursive"] = recursive;
    auto r = audited<std::uint64_t>(
        *this, Level::Info, "sftp.chown", std::move(fields),
        [&]() -> OpResult<std::uint64_t> {
          std::uint64_t counter = 0;
          if (auto w = apply_attrs(session_, *resolved, AttrChange{*owner}, recursive, counter, true); !w)
            return std::unexpected(names::sftp_error(w.error()));
          return counter;
        },
        [](Json& f, std::uint64_t n) { f["changedEntries"] = n; });
    out.push_back(r ? PathResult::success(*resolved) : PathResult::fail(*resolved, r.error().message));
  }
  return out;
}

Json SftpClient::me(std::string_view passwd, std::string_view group) const {
  std::string name;
  if (ctx_.user.is_object()) {
    auto it = ctx_.user.find("username");
    if (it != ctx_.user.end() && it->is_string()) name = it->get<std::string>();
  }
  auto ids = account_ids(name, passwd, group);
  // Without a uid the account is unknown, and the caller gets JSON null instead of an object with
  // gaps.
  if (!ids.uid) return nullptr;
  Json gids = Json::array();
  for (auto g : ids.gids) gids.push_back(g);
  Json o = Json::object();
  o["name"] = name;
  o["uid"] = *ids.uid;
  o["gids"] = std::move(gids);
  return o;
}

Json SftpClient::id_names() {
  // The task works on its own copy of the session while this thread reads the other file, so both
  // reads overlap; get() below waits for it. Since read_limited swallows errors, an unreadable
  // file only leaves its map empty, and without passwd "me" is null.
  auto passwd = std::async(std::launch::async, [s = session_]() mutable { return read_limited(s, "/etc/passwd"); });
  std::string group = read_limited(session_, "/etc/group");
  std::string users = passwd.get();
  Json o = Json::object();
  o["users"] = names::parse_id_file(users);
  o["groups"] = names::parse_id_file(group);
  o["me"] = me(users, group);
  return o;
}

OpResult<void> SftpClient::mkdir(std::string_view path) {
  auto resolved = resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  Json fields = Json::object();
  fields["path"] = *resolved;
  return audited<void>(
      *this, Level::Info, "sftp.mkdir", std::move(fields),
      [&]() -> OpResult<void> {
        // Checked inside the audited step, so a refused name is logged as a failed mkdir too. Only
        // paths in drive form are checked, as other servers accept such names.
        if (slashed_drive(*resolved))
          if (auto problem = names::windows_path_problem(*resolved)) return std::unexpected(OpError::make(*problem));
        if (auto r = fs::mkdir_with_mode(session_, *resolved, 0755); !r)
          return std::unexpected(names::sftp_error(r.error(), *resolved));
        return {};
      },
      kNoExtra);
}

OpResult<std::uint64_t> SftpClient::remove(const std::vector<std::string>& paths) {
  auto resolved = resolve_all(paths);
  if (!resolved) return std::unexpected(resolved.error());
  // Compares resolved paths, so other spellings that resolve to the root are caught as well. One
  // such path refuses the whole batch before anything is removed.
  if (std::ranges::find(*resolved, "/") != resolved->end())
    return std::unexpected(OpError::make(Msg("be.sftp.remote.rootDelete").render()));
  Json fields = Json::object();
  fields["paths"] = path_array(*resolved);
  return audited<std::uint64_t>(
      *this, Level::Info, "sftp.remove", std::move(fields),
      [&]() -> OpResult<std::uint64_t> {
        std::uint64_t counter = 0;
        for (const auto& top : *resolved) {
          auto r = rm(session_, top, counter);
          if (r) continue;
          // A denied delete on a Windows server gets a more specific message, chosen by a second
          // look at the top item alone, even if the refusal came from something below it.
          if (r.error().is(wire::Status::PermissionDenied) && slashed_drive(top)) {
            auto a = session_.lstat(top);
            // The mask keeps the file type and the owner's write bit, and the comparison asks for
            // a regular file without that bit: 0100444 gives 0100000 and matches, 0100644 gives
            // 0100200 and does not. lstat keeps a link from being judged by its target.
            bool read_only_file = a && a->permissions && (*a->permissions & 0170200) == 0100000;
            std::string key = read_only_file ? "be.sftp.remote.readOnlyBlocked" : "be.sftp.remote.deleteDeniedWindows";
            return std::unexpected(
                OpError{Msg(key).arg("top", top).render(), std::string(names::kPermissionDenied)});
          }
          return std::unexpected(names::sftp_error(r.error()));
        }
        return counter;
      },
      [](Json& f, std::uint64_t n) { f["removedEntries"] = n; });
}

// The caller chooses the event name, so different actions can share this code and remain distinct
// in the log.
OpResult<void> SftpClient::rename_as(std::string_view from, std::string_view to, std::string_view event) {
  auto src = resolve(from);
  if (!src) return std::unexpected(src.error());
  auto dst = resolve(to);
  if (!dst) return std::unexpected(dst.error());
  Json fields = Json::object();
  fields["from"] = *src;
  fields["to"] = *dst;
  return audited<void>(
      *this, Level::Info, event, std::move(fields),
      [&]() -> OpResult<void> {
        // Only the new name is checked; an item whose present name has a problem can still be
        // renamed to a good one.
        if (slashed_drive(*dst))
          if (auto problem = names::windows_path_problem(*dst)) return std::unexpected(OpError::make(*problem));
        std::string context = *src + " \u2192 " + *dst;
        // A Windows file system does not tell names apart by case: go
        // through a free temporary name.
        if (slashed_drive(*src) && *src != *dst && lower(*src) == lower(*dst)) {
          std::string temp;
          for (std::uint32_t n = 0;; ++n) {
            // A server that reports every name as taken must not hold us forever.
            if (n == kCaseTempTries)
              return std::unexpected(names::sftp_error(
                  wire::ClientError{wire::ClientError::Kind::Status, static_cast<std::uint32_t>(wire::Status::Failure), {}, {}},
                  context));
            // Built on the destination path, so the temporary item stays in the same folder.
            temp = *dst + ".varnhelm-case-" + std::to_string(n);
            // Any failed lstat ends the search, not only "no such file"; if the session itself is
            // in trouble, the rename that follows reports it.
            if (!session_.lstat(temp)) break;
          }
          if (auto r = session_.rename(*src, temp); !r) return std::unexpected(names::sftp_error(r.error(), context));
          auto r = session_.rename(temp, *dst);
          if (r) return {};
          (void)session_.rename(temp, *src);
          return std::unexpected(names::sftp_error(r.error(), context));
        }
        if (auto r = session_.rename(*src, *dst); !r) return std::unexpected(names::sftp_error(r.error(), context));
        return {};
      },
      kNoExtra);
}

// Every obstacle, from a bad path to a missing extension, gives an empty result without a log
// entry, so callers must treat the figure as optional.
std::optional<double> SftpClient::free_space(std::string_view path) {
  auto resolved = resolve(path);
  if (!resolved) return std::nullopt;
  // statvfs is an OpenSSH extension and not part of basic SFTP, so it is requested only when the
  // server announces it.
  if (!session_.has_extension("statvfs@openssh.com")) return std::nullopt;
  auto v = session_.statvfs(*resolved);
  if (!v) return std::nullopt;
  // Free blocks are counted in units of frsize; bsize stands in when the server sends 0 there.
  // With 1000 blocks of 4096 the result is 4096000 bytes.
  std::uint64_t unit = v->frsize != 0 ? v->frsize : v->bsize;
  if (unit == 0) return std::nullopt;
  // Multiplying as doubles avoids a 64-bit overflow on absurdly large replies, at the price of
  // rounding above 2^53.
  return static_cast<double>(v->bavail) * static_cast<double>(unit);
}

}  // namespace orv_sftp::remote
