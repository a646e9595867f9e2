/*
 * Works out which files and folders a transfer request covers before its jobs are made.
 * plan_request is the entry: it sends an item list to plan_items and each plain source to
 * plan_upload or plan_remote, which walk folders with a stack of their own and append to one
 * shared Plan. Folders are recorded before their contents and are created only after all walks
 * have succeeded, whereas plan_items makes the parents of its targets as it goes. A problem comes
 * back as a rendered message; a walk that was stopped returns none, so plan_request asks the stop
 * token itself.
 */
#include "orv_sftp/transfer_plan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "orv_i18n/message.hpp"
#include "orv_sftp/posix.hpp"
#include "orv_sftp/transfer_helpers.hpp"
#include "orv_sftp/windows_names.hpp"

namespace orv_sftp::transfers {

namespace {

using orv_i18n::Msg;
using Problem = std::optional<std::string>;

// Octal type bits of a POSIX mode: 0100644 & 0170000 is 0100000, a regular file. The type is a
// value and not a set of flags, so it has to be masked and compared whole.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeDir = 0040000;
constexpr std::uint32_t kTypeFile = 0100000;
constexpr std::uint32_t kTypeLink = 0120000;
constexpr std::uint32_t kFolderMode = 0755;
// Links to folders are never followed, but a server may still list a folder
// inside itself for ever: a walk ends at either.
constexpr std::size_t kMaxRemotePath = 4096;
// Counts the folders open on the stack, the source itself included, so a 257th level fails the
// plan.
constexpr std::size_t kMaxDepth = 256;

// Must be called straight after the failing call, before anything else can change errno.
std::error_code errno_code() { return {errno, std::system_category()}; }

std::string reason_and_path(const std::string& reason, std::string_view path) {
  return with_note(reason, std::string(path));
}

std::string not_file_or_folder(std::string_view source) {
  return Msg("be.sftp.transfer.notFileOrFolder").arg("src", std::string(source)).render();
}

std::string not_regular(std::string_view source) {
  return reason_and_path(Msg("be.sftp.transfer.notRegular").render(), source);
}

// Makes missing parents too, and a folder that already exists is no error.
Problem make_local_tree(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return localfs::node_io_message(error, "mkdir", dir);
  return std::nullopt;
}

Problem make_remote_dir(fs::RemoteFs& fs, const std::string& dir) {
  auto made = fs.mkdir(dir, kFolderMode);
  // When the folder turns out to exist after all, the failed mkdir is forgiven; otherwise the
  // reason shown is mkdir's and not that of the stat.
  if (made) return std::nullopt;
  // Another request planning into the same folder may have made it first.
  if (auto now = fs.stat(dir); now && (now->mode & kTypeMask) == kTypeDir) return std::nullopt;
  return Msg("be.sftp.transfer.mkdirFailed").arg("dir", dir).arg("reason", describe_fs(made.error())).render();
}

std::string file_exists(std::string_view dir) {
  return Msg("be.sftp.transfer.mkdirFileExists").arg("dir", std::string(dir)).render();
}

struct LocalEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// Returns the entries without "." and ".."; a read error part way discards the whole listing, so a
// partial folder is not mistaken for a full one. The unique_ptr closes the directory on each
// return.
std::expected<std::vector<LocalEntry>, std::error_code> read_local_dir(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return std::unexpected(errno_code());
  std::vector<LocalEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(errno_code());
      return entries;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), entry->d_type});
  }
}

// A folder being walked: its paths, its listing and the next entry.
template <class Entry>
struct Frame {
  std::string source;
  std::string target;
  std::vector<Entry> entries;
  std::size_t next = 0;
};

}  // namespace

// Makes one level only, so the parent has to exist; plan_request keeps to this by going through
// the folders in the order they were recorded, parents first. Any failed stat leads to an attempt
// to create the folder.
std::optional<std::string> ensure_remote_dir(fs::RemoteFs& fs, std::string_view dir) {
  if (auto st = fs.stat(dir)) {
    if ((st->mode & kTypeMask) == kTypeDir) return std::nullopt;
    return file_exists(dir);
  }
  return make_remote_dir(fs, std::string(dir));
}

// For "/a/b/c" with only "/a" present, the missing list becomes "/a/b/c", "/a/b", and is then made
// from the back. Something that exists but is not a folder ends the climb with an error.
std::optional<std::string> ensure_remote_tree(fs::RemoteFs& fs, std::string_view dir) {
  // The missing folders from `dir` up to the first that exists.
  std::vector<std::string> missing;
  std::string current(dir);
  for (;;) {
    if (auto st = fs.stat(current)) {
      if ((st->mode & kTypeMask) != kTypeDir) return file_exists(current);
      break;
    }
    missing.push_back(current);
    // These have no parent to climb to, so the search must end here or it would ask for the same
    // path for ever.
    if (current == "/" || current == ".") break;
    current = posix::dirname(current);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (auto problem = make_remote_dir(fs, *it)) return problem;
  }
  return std::nullopt;
}

// Walks a remote source depth first and adds its folders and files to the plan; nothing is created
// here. The result is a message or nullopt, and nullopt also stands for a stopped walk whose plan
// is incomplete, so the caller has to check the token.
std::optional<std::string> plan_remote(fs::RemoteFs& fs, std::string_view source, std::string_view target,
                                       Plan& plan, bool local_target, localfs::Platform local, std::stop_token stop) {
  // Windows naming rules matter only when the names will be created on a local Windows disk.
  const bool windows = local_target && local == localfs::Platform::windows;
  // A listing's entries come with the stats of their paths, asked together
  // when the listing arrives rather than one round trip per entry.
  struct Listed {
    std::string source;
    std::string target;
    std::vector<fs::RDirent> entries;
    // stats[i] belongs to entries[i]. The list may be shorter when a name is unsafe, but the walk
    // returns at that name before it would read past the end.
    std::vector<fs::FsResult<fs::RStat>> stats;
    std::size_t next = 0;
  };
  std::vector<Listed> stack;

  const auto visit = [&](const std::string& src, const std::string& dst, bool top,
                         const fs::FsResult<fs::RStat>& st) -> Problem {
    if (auto unsafe = assert_safe_name(posix::basename(src), windows)) return unsafe;
    // The source itself must be readable, while an entry below it that cannot be examined is left
    // out and the walk goes on.
    if (!st) return top ? Problem(reason_and_path(describe_fs(st.error()), src)) : std::nullopt;
    const std::uint32_t type = st->mode & kTypeMask;
    if (type == kTypeDir) {
      if (stack.size() >= kMaxDepth)
        return Msg("be.sftp.transfer.tooDeep").arg("path", src).render();
      // Recorded before its contents are looked at, so a parent comes ahead of its subfolders when
      // the folders are created.
      plan.folders.push_back(dst);
      auto listing = fs.readdir(src);
      if (!listing) return reason_and_path(describe_fs(listing.error()), src);
      Listed listed{src, dst, std::move(*listing), {}, 0};
      // Must come before the stats are asked, both to keep the two lists in step and because
      // assert_safe_name would refuse these two names.
      std::erase_if(listed.entries, [](const fs::RDirent& e) { return e.name == "." || e.name == ".."; });
      // Past the first unsafe name the walk fails, so nothing there is asked.
      std::vector<std::string> paths;
      for (const auto& e : listed.entries) {
        if (assert_safe_name(e.name, windows)) break;
        paths.push_back(posix::join(src, e.name));
      }
      listed.stats = fs.stat_each(paths);
      stack.push_back(std::move(listed));
    } else if (type == kTypeFile) {
      // The server gives whole seconds and the plan keeps milliseconds: 1700000000 becomes
      // 1700000000000.
      plan.files.push_back({src, dst, std::nullopt, st->size, static_cast<double>(st->mtime) * 1000.0});
    } else if (top) {
      return not_file_or_folder(src);
    }
    return std::nullopt;
  };

  const auto too_long = [&](const std::string& src, const std::string& dst) -> Problem {
    if (src.size() > kMaxRemotePath) return Msg("be.sftp.transfer.pathTooLong").arg("path", src).render();
    if (!local_target && dst.size() > kMaxRemotePath)
      return Msg("be.sftp.transfer.pathTooLong").arg("path", dst).render();
    return std::nullopt;
  };
  const std::string top_source(source);
  if (auto problem = too_long(top_source, std::string(target))) return problem;
  if (auto problem = visit(top_source, std::string(target), true, fs.stat(top_source))) return problem;
  while (!stack.empty()) {
    if (stop.stop_requested()) return std::nullopt;
    // A reference into the stack: visit may push and so move the frames. Everything needed is
    // taken out before that call, and the frame is not used after it.
    auto& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    // The position moves on before any check, so a skipped entry is not met again.
    const std::size_t at = frame.next++;
    const fs::RDirent entry = std::move(frame.entries[at]);
    if (auto unsafe = assert_safe_name(entry.name, windows)) return unsafe;
    const std::string child_source = posix::join(frame.source, entry.name);
    const std::string child_target =
        local_target ? local_join(frame.target, entry.name, local) : posix::join(frame.target, entry.name);
    if (auto problem = too_long(child_source, child_target)) return problem;
    // A link's stat follows it, so it is the same answer the walk below uses.
    const fs::FsResult<fs::RStat> st = std::move(frame.stats[at]);
    // Of the links only those that lead to a regular file are kept; links to folders and broken
    // ones are skipped.
    if ((entry.mode & kTypeMask) == kTypeLink && (!st || (st->mode & kTypeMask) != kTypeFile)) continue;
    if (auto problem = visit(child_source, child_target, false, st)) return problem;
  }
  return std::nullopt;
}

// The local counterpart of plan_remote, with the same stack, the same rule for entries below the
// source and the same nullopt when stopped. Source paths are joined by local rules and targets by
// POSIX rules.
std::optional<std::string> plan_upload(std::string_view source, std::string_view target, Plan& plan,
                                       std::stop_token stop) {
  std::vector<Frame<LocalEntry>> stack;

  const auto visit = [&](const std::string& src, const std::string& dst, bool top) -> Problem {
    struct stat st{};
    // stat follows links, so a link to a file is planned with the size and time of the file it
    // leads to.
    if (::stat(src.c_str(), &st) != 0) {
      return top ? Problem(reason_and_path(describe_io(errno_code()), src)) : std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
      plan.folders.push_back(dst);
      auto listing = read_local_dir(src);
      // A folder that cannot be listed fails the whole plan at any depth, unlike a nested entry
      // that cannot be examined.
      if (!listing) return localfs::node_io_message(listing.error(), "scandir", src);
      stack.push_back({src, dst, std::move(*listing)});
    } else if (S_ISREG(st.st_mode)) {
      plan.files.push_back({src, dst, std::nullopt, static_cast<std::uint64_t>(st.st_size), localfs::mtime_ms(st)});
    } else if (top) {
      // Fifos, sockets and devices: opening a fifo would hang the job.
      return not_file_or_folder(src);
    }
    return std::nullopt;
  };

  if (auto problem = visit(std::string(source), std::string(target), true)) return problem;
  while (!stack.empty()) {
    if (stop.stop_requested()) return std::nullopt;
    auto& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    // Moved out of the frame because visit may push to the stack and invalidate the reference.
    const LocalEntry entry = std::move(frame.entries[frame.next++]);
    const std::string child_source = local_join(frame.source, entry.name);
    const std::string child_target = posix::join(frame.target, entry.name);
    unsigned char type = entry.type;
    // Some file systems do not report a type with the entry; lstat then tells whether it is a
    // link, which is all that matters here.
    if (type == DT_UNKNOWN) {
      struct stat lst{};
      if (::lstat(child_source.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) type = DT_LNK;
    }
    // Links to folders are skipped, as they could lead back up and make the walk endless. A broken
    // link goes on to visit, where its stat fails and it is left out.
    if (type == DT_LNK) {
      struct stat linked{};
      if (::stat(child_source.c_str(), &linked) == 0 && S_ISDIR(linked.st_mode)) continue;
    }
    if (auto problem = visit(child_source, child_target, false)) return problem;
  }
  return std::nullopt;
}

namespace {

std::optional<std::pair<std::uint64_t, double>> resume_facts(const orv_core::Json& item) {
  const auto facts = item.find("resume");
  if (facts == item.end() || !facts->is_object()) return std::nullopt;
  const auto size = facts->find("size");
  const auto mtime = facts->find("mtime");
  // Both facts are needed, and a size that is negative or has a fraction does not count; otherwise
  // the item is planned without resume facts, not refused.
  if (size == facts->end() || !size->is_number_unsigned() || mtime == facts->end() || !mtime->is_number())
    return std::nullopt;
  return std::pair{size->get<std::uint64_t>(), mtime->get<double>()};
}

}  // namespace

// Plans explicit source and target pairs, one PlanFile per item in the order given. A problem with
// one file is stored in its `error` and the others go on; only an item of the wrong shape fails
// the whole list. A stop ends it early with nullopt.
std::optional<std::string> plan_items(const orv_core::Json& items, Direction direction, std::string_view sftp_id,
                                      std::string_view source_sftp_id, fs::RemoteFs* fs, fs::RemoteFs* source_fs,
                                      std::vector<PlanFile>& files, localfs::Platform local,
                                      std::stop_token stop) {
  const bool remote_source = direction != Direction::upload;
  const bool remote_target = direction != Direction::download;
  // A relay reads from its second connection; a download reads from the one and only `fs`, which
  // for uploads and relays is the target side.
  fs::RemoteFs* source_side = direction == Direction::relay ? source_fs : fs;
  std::unordered_set<std::string> identities;
  // Remembers the outcome for each parent folder, failures included, so a hundred files in one
  // folder cost one check and show the same reason.
  std::unordered_map<std::string, Problem> parents;

  // Only regular files are accepted here, since an item is not walked. On success it replaces the
  // size and time the PlanFile was created with.
  const auto source_check = [&](PlanFile& file) -> Problem {
    if (!remote_source) {
      struct stat st{};
      if (::stat(file.source.c_str(), &st) != 0) return reason_and_path(describe_io(errno_code()), file.source);
      if (!S_ISREG(st.st_mode)) return not_regular(file.source);
      file.size = static_cast<std::uint64_t>(st.st_size);
      file.source_mtime = localfs::mtime_ms(st);
      return std::nullopt;
    }
    auto st = source_side->stat(file.source);
    if (!st) return reason_and_path(describe_fs(st.error()), file.source);
    if ((st->mode & kTypeMask) != kTypeFile) return not_regular(file.source);
    file.size = st->size;
    file.source_mtime = static_cast<double>(st->mtime) * 1000.0;
    return std::nullopt;
  };

  const auto parent_check = [&](const PlanFile& file) -> Problem {
    const std::string parent = remote_target ? posix::dirname(file.target) : local_dirname(file.target, local);
    const auto known = parents.find(parent);
    if (known != parents.end()) return known->second;
    Problem problem = remote_target ? ensure_remote_tree(*fs, parent) : make_local_tree(parent);
    parents.emplace(parent, problem);
    return problem;
  };

  const auto check = [&](PlanFile& file) -> Problem {
    if (auto bad = check_item_path(file.source, remote_source, local)) return bad;
    if (auto bad = check_item_path(file.target, remote_target, local)) return bad;
    const std::string name = remote_target ? posix::basename(file.target) : local_basename(file.target, local);
    if (auto unsafe = assert_safe_name(name, !remote_target && local == localfs::Platform::windows)) return unsafe;
    // Compared in a resolved form, so two spellings of one target count as the same file. The
    // target is claimed before the source is checked: a later item with that target is a duplicate
    // even if the first one fails.
    const std::string identity = remote_target ? posix::normalize(file.target) : local_resolve(file.target, local);
    if (!identities.insert(identity).second) {
      return Msg("be.sftp.transfer.duplicateTarget").arg("target", file.target).render();
    }
    // Only within one server can equal paths mean the same file; between two servers they are an
    // ordinary copy.
    if (direction == Direction::relay && source_sftp_id == sftp_id && posix::normalize(file.source) == identity) {
      return Msg("be.sftp.transfer.sameFile").render();
    }
    // The source goes first, so an item whose source is missing does not leave a new, empty target
    // folder behind.
    if (auto bad = source_check(file)) return bad;
    return parent_check(file);
  };

  for (const auto& item : items) {
    if (stop.stop_requested()) return std::nullopt;
    const auto source = item.is_object() ? item.find("source") : item.end();
    const auto target = item.is_object() ? item.find("target") : item.end();
    // The test for an object has to come first: for any other value both iterators are end() and
    // must not be dereferenced.
    if (!item.is_object() || source == item.end() || !source->is_string() || target == item.end() ||
        !target->is_string()) {
      return Msg("be.sftp.transfer.badItem").render();
    }
    // Size 0 and the present time stand until source_check fills in the real values, and remain if
    // a check fails before that.
    PlanFile file{source->get<std::string>(), target->get<std::string>(), std::nullopt, 0, now_ms()};
    file.error = check(file);
    file.resume_source = resume_facts(item);
    files.push_back(std::move(file));
  }
  return std::nullopt;
}

std::expected<Plan, std::string> plan_request(const TransferRequest& request, localfs::Platform local,
                                              std::stop_token stop) {
  const Direction direction = request.direction;
  if (!request.fs) return std::unexpected(not_connected());
  if (direction == Direction::relay && !request.source_fs) return std::unexpected(source_not_connected());
  Plan plan;
  if (request.items) {
    if (auto problem = plan_items(*request.items, direction, request.sftp_id, request.source_sftp_id,
                                  request.fs.get(), request.source_fs.get(), plan.files, local, stop)) {
      return std::unexpected(*problem);
    }
  } else {
    for (const auto& entry : request.sources) {
      // One bad source fails the whole request, unlike an item of an item list, whose problem
      // stays with its own file.
      if (!entry.is_string() || entry.get_ref<const std::string&>().empty()) {
        return std::unexpected(Msg("be.sftp.badPath").render());
      }
      const std::string& source = entry.get_ref<const std::string&>();
      Problem problem;
      switch (direction) {
        case Direction::upload:
          // The source's last component is kept under the target folder: "docs" from
          // "/home/u/docs/" lands below target_dir together with its contents.
          problem = plan_upload(source, posix::join(request.target_dir, local_basename(source, local)), plan, stop);
          break;
        case Direction::download:
          problem = plan_remote(*request.fs, source, local_join(request.target_dir, posix::basename(source), local),
                                plan, true, local, stop);
          break;
        case Direction::relay: {
          const std::string target = posix::join(request.target_dir, posix::basename(source));
          // Refuses a copy onto itself or into its own subtree on one server: "/a" into "/a/b"
          // gives "/a/b/a", which starts with "/a/". The added slash keeps a sibling such as "/ab"
          // from matching.
          if (request.source_sftp_id == request.sftp_id &&
              (target == source || target.starts_with(remote::strip_trailing_slashes(source) + "/"))) {
            return std::unexpected(Msg("be.sftp.transfer.copyIntoSelf").arg("src", source).render());
          }
          problem = plan_remote(*request.source_fs, source, target, plan, false, local, stop);
          break;
        }
      }
      if (problem) return std::unexpected(*problem);
    }
  }

  // Applies to remote targets only. A file with such a problem keeps its place and gets an error
  // of its own, unless it already has one; a folder is dropped from the list, so it is not
  // created.
  if (direction != Direction::download) {
    for (auto& file : plan.files) {
      if (!file.error) file.error = names::windows_path_problem(file.target);
    }
    std::erase_if(plan.folders, [](const std::string& f) { return names::windows_path_problem(f).has_value(); });
  }

  // A stopped walk made nothing: it has no folders to create.
  if (stop.stop_requested()) return std::unexpected(std::string());
  // For an item list the folders were already made by plan_items, file by file.
  if (!request.items) {
    for (const auto& folder : plan.folders) {
      // Asked again before each folder, as a remote one may take several round trips; folders made
      // up to then stay.
      if (stop.stop_requested()) return std::unexpected(std::string());
      Problem problem = direction == Direction::download ? make_local_tree(folder) : ensure_remote_dir(*request.fs, folder);
      if (problem) return std::unexpected(*problem);
    }
  }
  return plan;
}

}  // namespace orv_sftp::transfers
