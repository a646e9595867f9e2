/*
 * Moves stored folder paths from an old data root to a new one inside a settings document.
 * rewrite_settings_file loads the JSON, passes it to rewrite_folder_keys and writes it back only
 * if that call reports a change. rewrite_folder_keys tries each old root on three folder settings
 * through rebase_path, which takes Windows or POSIX rules from its platform argument, not from the
 * build. An empty optional from the rebase functions means the path does not lie under that root,
 * and the setting then stays as it is.
 */
#include "orv_store/datapaths.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "orv_core/datadir.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_store/text.hpp"

namespace orv_store::datapaths {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kFolderKeys{{
    {"logging", "dir"},
    {"logging", "anchorDir"},
    {"recording", "dir"},
}};

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Joins the new root (without trailing separators) and the remainder.
std::string join(std::string_view new_root, std::string_view rest, char sep) {
  while (!new_root.empty() && is_sep(new_root.back())) new_root.remove_suffix(1);
  std::string out(new_root);
  out.push_back(sep);
  out.append(rest);
  return out;
}

std::optional<std::string> rebase_windows(std::string_view path, std::string_view old_root,
                                          std::string_view new_root) {
  if (!orv_core::datadir::is_below(path, old_root)) return std::nullopt;
  const std::string normal = orv_core::datadir::normalize_windows_path(path);
  // The root's length in characters, as its comparable form spells it.
  const std::string root = orv_core::datadir::comparable(old_root);
  // The comparable spelling may take a different number of bytes than the same prefix in `path`,
  // so the cut is found by counting decoded characters: a root of 7 characters cuts after the 7th
  // character of the path.
  std::size_t root_chars = 0;
  for (std::size_t i = 0; i < root.size(); ++root_chars) text::decode_next(root, i);
  std::size_t cut = 0;
  for (std::size_t n = 0; n < root_chars && cut < normal.size(); ++n)
    text::decode_next(normal, cut);
  std::string_view rest = std::string_view(normal).substr(cut);
  while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return std::string(new_root);
  // The result follows the style of the new root: "D:/data" gives "/", while a root with a
  // backslash, or with no separator at all, gives a backslash.
  char sep = '\\';
  if (new_root.find('\\') == std::string_view::npos &&
      new_root.find('/') != std::string_view::npos) {
    sep = '/';
  }
  std::string converted(rest);
  for (char& c : converted) {
    if (is_sep(c)) c = sep;
  }
  return join(new_root, converted, sep);
}

// POSIX: names compare exactly, "/" is the only separator.
std::optional<std::string> rebase_posix(std::string_view path, std::string_view old_root,
                                        std::string_view new_root) {
  while (!old_root.empty() && old_root.back() == '/') old_root.remove_suffix(1);
  // A root made only of slashes is empty by now and matches nothing.
  if (old_root.empty() || !path.starts_with(old_root)) return std::nullopt;
  std::string_view rest = path.substr(old_root.size());
  // The match must end at a name boundary: with root "/data", the path "/database/x" leaves
  // "base/x" and is refused.
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // A path equal to the old root becomes the new root exactly as given, trailing slashes included.
  if (rest.empty()) return std::string(new_root);
  // A new root of "/" shrinks to nothing here and gets its slash back below, giving "/logs" and
  // not "//logs".
  std::string out(new_root);
  while (!out.empty() && out.back() == '/') out.pop_back();
  out.push_back('/');
  out.append(rest);
  return out;
}

}  // namespace

std::optional<std::string> rebase_path(std::string_view path, std::string_view old_root,
                                       std::string_view new_root, orv_core::Platform platform) {
  if (platform == orv_core::Platform::Windows) return rebase_windows(path, old_root, new_root);
  return rebase_posix(path, old_root, new_root);
}

std::vector<std::string> rewrite_folder_keys(Json& document, std::span<const std::string> old_roots,
                                             std::string_view new_root,
                                             orv_core::Platform platform) {
  std::vector<std::string> labels;
  if (!document.is_object()) return labels;
  for (const auto& [section, key] : kFolderKeys) {
    const auto sec = document.find(section);
    if (sec == document.end() || !sec->is_object()) continue;
    const auto val = sec->find(key);
    if (val == sec->end() || !val->is_string() || val->get_ref<const std::string&>().empty()) {
      continue;
    }
    // Roots are tried in the caller's order and the first match wins. Stopping there keeps a moved
    // value from being moved again by a later root and its label from being listed twice.
    for (const auto& root : old_roots) {
      if (auto moved = rebase_path(val->get_ref<const std::string&>(), root, new_root, platform)) {
        *val = std::move(*moved);
        labels.push_back(std::string(section) + "." + std::string(key));
        break;
      }
    }
  }
  return labels;
}

std::expected<std::vector<std::string>, orv_core::error::Error> rewrite_settings_file(
    const std::filesystem::path& path, std::span<const std::string> old_roots,
    std::string_view new_root, orv_core::Platform platform) {
  // The null fallback is not an object, so when it is used the call ends with an empty list and
  // writes nothing.
  auto doc = orv_core::fsjson::read_json_or(path, Json(nullptr));
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!doc->is_object()) return std::vector<std::string>{};
  auto labels = rewrite_folder_keys(*doc, old_roots, new_root, platform);
  if (!labels.empty()) {
    if (auto written = orv_core::fsjson::write_json_atomic(path, *doc, orv_core::fsjson::kPrivate);
        !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  return labels;
}

}  // namespace orv_store::datapaths
