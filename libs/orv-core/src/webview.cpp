/*
 * Copies a webview data directory from its place under the former application id to the one under
 * the current id. plan() decides whether there is anything to do, migrate() carries it out and
 * words the result, and copy_dir() fills a partial directory that is renamed only once complete.
 * The existence of the destination is thus the sole sign that no copy is needed.
 */
#include "orv_core/webview.hpp"

#include <sys/stat.h>

#include <array>

#include "orv_core/paths.hpp"
#include "tree_io.hpp"

namespace orv_core::webview {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kNeverCopied{"lockfile", "SingletonLock",
                                                       "SingletonCookie", "SingletonSocket"};

// Asked for regular files only, at every depth of the tree; a directory with one of these names is
// still copied.
bool never_copied(const std::string& name) {
  for (std::string_view skip : kNeverCopied) {
    if (name == skip) return true;
  }
  return false;
}

}  // namespace

std::string app_id(bool preview) { return std::string(kAppId) + (preview ? ".preview" : ""); }

std::string former_app_id(bool preview) {
  return std::string(kFormerAppId) + (preview ? ".preview" : "");
}

std::optional<fs::path> webview_dir_for(Platform platform, const envvar::Lookup& env,
                                        std::string_view id) {
  if (auto base = paths::local_data_dir_for(platform, env)) return *base / std::string(id);
  return std::nullopt;
}

std::optional<Plan> plan(Platform platform, const envvar::Lookup& env, bool preview) {
  const auto destination = webview_dir_for(platform, env, app_id(preview));
  const auto source = webview_dir_for(platform, env, former_app_id(preview));
  if (!destination || !source) return std::nullopt;
  struct stat st {};
  // Anything found at the destination ends the plan, even an empty directory or a plain file, so
  // existing data is not replaced.
  if (::stat(destination->c_str(), &st) == 0) return std::nullopt;
  if (::stat(source->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Plan{*source, *destination};
}

// Returns a default Outcome when there is no plan. A failure is reported and not thrown on; the
// source is only read, so a later call can try again.
Outcome migrate(Platform platform, const envvar::Lookup& env, bool preview) {
  const auto p = plan(platform, env, preview);
  if (!p) return {};
  const std::string route = p->source.string() + " -> " + p->destination.string();
  if (auto copied = copy_dir(p->source, p->destination); !copied) {
    return {Outcome::Kind::Failed, "webview data copy failed (" + route +
                                       "), continuing without: " + copied.error().message()};
  }
  return {Outcome::Kind::Copied, "webview data copied: " + route};
}

std::expected<void, std::error_code> copy_dir(const fs::path& source, const fs::path& destination) {
  const fs::path partial = partial_of(destination);
  std::error_code ec;
  // A partial directory left by an interrupted run is removed first, or its old files would mix
  // with the new copy. symlink_status also notices a dangling link.
  if (fs::exists(fs::symlink_status(partial, ec))) {
    fs::remove_all(partial, ec);
    if (ec) return std::unexpected(ec);
  }
  auto copied = copy_tree(source, partial);
  if (copied) {
    fs::rename(partial, destination, ec);
    if (!ec) return {};
    copied = std::unexpected(ec);
  }
  // A separate error code keeps a failed cleanup from hiding why the copy failed.
  std::error_code ignored;
  fs::remove_all(partial, ignored);
  return copied;
}

std::expected<void, std::error_code> copy_tree(const fs::path& source,
                                               const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(ec);
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(ec);
  // On an error, increment() turns the iterator into the end iterator, so the loop stops and ec
  // has to be checked after it.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    const fs::path name = it->path().filename();
    // The status does not follow links, so symbolic links, sockets and other special entries match
    // neither branch and are left out without an error.
    if (fs::is_directory(status)) {
      if (auto sub = copy_tree(it->path(), destination / name); !sub) return sub;
    } else if (fs::is_regular_file(status) && !never_copied(name.string())) {
      if (auto e = tree_io::copy_file(it->path(), destination / name, tree_io::Existing::Replace,
                                      false)) {
        return std::unexpected(e);
      }
    }
  }
  if (ec) return std::unexpected(ec);
  return {};
}

fs::path partial_of(const fs::path& destination) {
  return tree_io::sibling_with_suffix(destination, ".partial");
}

}  // namespace orv_core::webview
