/*
 * Changes attributes or modes, or deletes, across a remote folder tree over an SFTP session, using
 * an explicit stack of open folders instead of recursion. In each walk a visit step handles one
 * path and pushes a Frame when that path is a folder to enter; next_child then hands out the paths
 * depth first. Mode and owner changes reach a folder before its listing is read, while deletion
 * removes a folder after its contents. apply_attrs and rm stop at the first error and return it;
 * apply_mode_tree notes failures in its TreeRun and carries on.
 */
#include "orv_sftp/tree.hpp"

#include <vector>

#include "folder_read.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/op_error.hpp"
#include "orv_sftp/posix.hpp"

namespace orv_sftp::remote {
namespace {

namespace wire = orv_ssh::sftp;
using detail::kTypeDir;
using detail::kTypeLink;
using detail::type_bits;
using wire::Attrs;

// One open folder of a walk: its path, its names and the next one to visit.
struct Frame {
  std::string dir;
  std::vector<wire::Name> names;
  std::size_t pos = 0;
};

// The next child of the innermost unfinished frame, popping finished ones
// through `done` (called with the finished frame's folder).
template <class Done>
std::optional<std::string> next_child(std::vector<Frame>& stack, Done&& done) {
  while (!stack.empty()) {
    // This reference must not outlive the call: the caller's visit may push a frame, and that can
    // reallocate the stack. So pos moves on before the path is returned.
    Frame& f = stack.back();
    if (f.pos < f.names.size()) return posix::join(f.dir, f.names[f.pos++].filename);
    std::string dir = std::move(f.dir);
    stack.pop_back();
    // A refusal by done gives the same nullopt as a finished walk, so a caller whose done can
    // refuse must keep the reason itself, as rm does.
    if (!done(dir)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

orv_core::Json to_json(const PathResult& r) {
  orv_core::Json o = orv_core::Json::object();
  o["path"] = r.path;
  o["ok"] = r.ok;
  if (r.error) o["error"] = *r.error;
  return o;
}

std::string_view as_str(ModeScope scope) {
  switch (scope) {
    case ModeScope::Dirs: return "dirs";
    case ModeScope::Files: return "files";
    case ModeScope::All: break;
  }
  return "all";
}

std::string TreeRun::describe(std::string_view top) const {
  if (!first_failure) return {};
  const auto& [path, message] = *first_failure;
  std::string text = message;
  if (path != top) text += " (" + path + ")";
  // The count leaves out the failure already described: with failed at 3 it is 2.
  if (failed > 1) text += orv_i18n::Msg("be.sftp.remote.andMore").arg("count", failed - 1).render();
  return text;
}

wire::Result<void> apply_attrs(wire::SftpClient& session, std::string_view path, const AttrChange& change,
                               bool recursive, std::uint64_t& counter, bool top) {
  // Changes one item; true in `descend` when its contents come next.
  auto one = [&](const std::string& p, bool is_top, bool& descend) -> wire::Result<void> {
    descend = false;
    auto a = session.lstat(p);
    if (!a) return std::unexpected(a.error());
    bool link = type_bits(*a) == kTypeLink;
    // Links below the top are skipped without being counted, so a recursive change does not act
    // through them.
    if (link && !is_top) return {};
    Attrs set;
    if (const auto* mode = std::get_if<std::uint32_t>(&change)) {
      set.permissions = *mode;
    } else {
      const auto& owner = std::get<OwnerChange>(change);
      // The ids travel as a pair, so the half not asked for is filled from the lstat: a change to
      // gid 50 alone on an item owned by 1000:100 sends 1000:50.
      set.ids = Attrs::Ids{owner.uid.value_or(a->ids ? a->ids->uid : 0),
                           owner.gid.value_or(a->ids ? a->ids->gid : 0)};
    }
    if (auto r = session.setstat(p, set); !r) return r;
    ++counter;
    // The type comes from lstat, so a link given as the top is changed but not entered, even when
    // it points to a folder.
    descend = recursive && type_bits(*a) == kTypeDir;
    return {};
  };

  std::vector<Frame> stack;
  auto visit = [&](const std::string& p, bool is_top) -> wire::Result<void> {
    bool descend = false;
    if (auto r = one(p, is_top, descend); !r) return r;
    if (!descend) return {};
    auto names = detail::read_folder(session, p);
    if (!names) return std::unexpected(names.error());
    stack.push_back(Frame{p, std::move(*names)});
    return {};
  };

  if (auto r = visit(std::string(path), top); !r) return r;
  while (auto child = next_child(stack, [](const std::string&) { return true; })) {
    if (auto r = visit(*child, false); !r) return r;
  }
  return {};
}

void apply_mode_tree(wire::SftpClient& session, std::string_view path, const ModeChange& change, TreeRun& run,
                     bool top) {
  auto record = [&](const std::string& p, const wire::ClientError& e) {
    ++run.failed;
    if (!run.first_failure) run.first_failure.emplace(p, names::sftp_error(e).message);
  };

  std::vector<Frame> stack;
  auto visit = [&](const std::string& p, bool is_top) {
    auto a = session.lstat(p);
    if (!a) return record(p, a.error());
    if (type_bits(*a) == kTypeLink) {
      if (!is_top) return;
      // A top link is followed: from here on the type and mode are those of its target, so a link
      // to a folder can be walked.
      a = session.stat(p);
      if (!a) return record(p, a.error());
    }
    bool dir = type_bits(*a) == kTypeDir;
    // Without All, the two sides must agree: Dirs with a folder is true == true, Files with a file
    // is false == false. A folder out of scope is still entered below.
    bool in_scope = change.scope == ModeScope::All || (change.scope == ModeScope::Dirs) == dir;
    if (in_scope) {
      std::uint32_t current = a->permissions.value_or(0);
      // 07666 drops the three execute bits. With 0755 to set, a 0644 file stays 0644, while a 0744
      // file, already executable for someone, becomes 0755.
      std::uint32_t mask = (change.strip_file_exec && !dir && (current & 0111) == 0) ? 07666 : 07777;
      Attrs set;
      // Clearing comes first, so a bit in both clear and set ends up set. The mask also drops any
      // file type bits the server reported.
      set.permissions = ((current & ~change.clear) | change.set) & mask;
      if (auto r = session.setstat(p, set); r) ++run.changed;
      else record(p, r.error());
    }
    if (!change.recursive || !dir) return;
    auto names = detail::read_folder(session, p);
    if (!names) return record(p, names.error());
    stack.push_back(Frame{p, std::move(*names)});
  };

  visit(std::string(path), top);
  while (auto child = next_child(stack, [](const std::string&) { return true; })) visit(*child, false);
}

wire::Result<void> rm(wire::SftpClient& session, std::string_view path, std::uint64_t& counter) {
  std::vector<Frame> stack;
  // Removes a non-folder at once; opens a folder, which goes when its frame ends.
  auto visit = [&](const std::string& p) -> wire::Result<void> {
    auto a = session.lstat(p);
    if (!a) return std::unexpected(a.error());
    // lstat reports a link as a link, so a link to a folder goes to remove below and its target's
    // contents stay.
    if (type_bits(*a) == kTypeDir) {
      auto names = detail::read_folder(session, p);
      if (!names) return std::unexpected(names.error());
      stack.push_back(Frame{p, std::move(*names)});
      return {};
    }
    if (auto r = session.remove(p); !r) return r;
    ++counter;
    return {};
  };

  // Holds the rmdir error that ended the walk, since next_child's nullopt cannot tell it from a
  // normal end.
  std::optional<wire::ClientError> failure;
  auto remove_dir = [&](const std::string& dir) {
    if (auto r = session.rmdir(dir); !r) {
      failure = r.error();
      return false;
    }
    ++counter;
    return true;
  };

  if (auto r = visit(std::string(path)); !r) return r;
  while (auto child = next_child(stack, remove_dir)) {
    if (auto r = visit(*child); !r) return r;
  }
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace orv_sftp::remote
