#include "orv_store/portability/sources/discover.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "fileio.hpp"
#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/portability/sources.hpp"
#include "orv_store/portability/sources/registry.hpp"
#include "orv_store/text.hpp"

namespace orv_store::portability::sources::discover {

namespace fs = std::filesystem;

namespace {

using orv_core::ascii::iequal;

constexpr int kMaxLevel = 8;
constexpr std::size_t kBudget = 5000;

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = fileio::read_prefix(path, kMaxFileBytes);
  if (!bytes) return std::nullopt;
  return decode_text(*bytes);
}

bool has_ext(std::string_view name, std::string_view ext) {
  return name.size() >= 5 && name[name.size() - 4] == '.' && iequal(name.substr(name.size() - 3), ext);
}

template <class Test>
std::size_t count_files(const fs::path& folder, int level, std::size_t& budget, const Test& test) {
  if (level > kMaxLevel) return 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t count = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (budget == 0) break;
    --budget;
    const fs::file_status st = it->symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      count += count_files(it->path(), level + 1, budget, test);
    } else if (test(orv_i18n::param_text(it->path().filename()))) {
      ++count;
    }
  }
  return count;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (line.ends_with('\r')) line.pop_back();
    out.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::size_t count_hosts(std::string_view text) {
  std::size_t count = 0;
  for (const std::string& raw : lines_of(text)) {
    const std::string_view line = orv_core::utf8::trim_white_space(raw);
    std::size_t cut = 0;
    while (cut < line.size()) {
      std::size_t next = cut;
      const char32_t c = orv_store::text::decode_next(line, next);
      if (c == '=' || orv_store::text::is_unicode_ws(c)) break;
      cut = next;
    }
    if (cut >= line.size() || !iequal(line.substr(0, cut), "host")) continue;
    std::size_t after = cut;
    orv_store::text::decode_next(line, after);
    std::string_view rest = line.substr(after);
    while (!rest.empty()) {
      std::size_t i = 0;
      while (i < rest.size()) {
        std::size_t next = i;
        if (orv_store::text::is_unicode_ws(orv_store::text::decode_next(rest, next))) break;
        i = next;
      }
      const std::string_view word = rest.substr(0, i);
      if (!word.empty() && word.find_first_of("*?!") == std::string_view::npos) ++count;
      if (i >= rest.size()) break;
      std::size_t next = i;
      orv_store::text::decode_next(rest, next);
      rest.remove_prefix(next);
    }
  }
  return count;
}

// Lines "name=#..." of a MobaXterm file: one session each.
std::size_t count_bookmark_line(std::string_view line) {
  const std::size_t eq = line.find('=');
  return eq != std::string_view::npos && eq + 1 < line.size() && line[eq + 1] == '#' ? 1 : 0;
}

std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

void push(std::vector<Found>& list, std::string kind, const fs::path& path, std::size_t count) {
  if (count > 0) list.push_back(Found{std::move(kind), orv_i18n::param_text(path), count, ""});
}

std::vector<fs::path> listing(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

}  // namespace

orv_core::Json Found::to_json() const {
  orv_core::Json out = orv_core::Json::object();
  out["kind"] = kind;
  out["path"] = path;
  out["count"] = count;
  out["label"] = label;
  return out;
}

ScanEnv ScanEnv::with_home(std::optional<fs::path> home, std::optional<fs::path> appdata, bool registry) {
  ScanEnv env;
  if (home) env.documents = {*home / "Documents", *home / "OneDrive" / "Documents"};
  env.home = std::move(home);
  env.appdata = std::move(appdata);
  env.registry = registry;
  return env;
}

ScanEnv ScanEnv::from_process() {
  auto home = home_dir();
  std::optional<fs::path> appdata;
  if (const char* v = std::getenv("APPDATA"); v && *v) {
    appdata = fs::path(v);
  } else if (home) {
    appdata = *home / "AppData" / "Roaming";
  }
  return with_home(std::move(home), std::move(appdata), true);
}

std::vector<Found> scan(const ScanEnv& env) {
  std::vector<Found> list;
  if (env.home) {
    const fs::path config = *env.home / ".ssh" / "config";
    if (const auto text = read_text(config)) push(list, "ssh-config", config, count_hosts(*text));
  }
  if (env.appdata) {
    for (const char* rel : {"VanDyke/Config/Sessions", "VanDyke/SecureCRT/Config/Sessions"}) {
      const fs::path folder = *env.appdata / rel;
      std::size_t budget = kBudget;
      push(list, "securecrt", folder, count_files(folder, 0, budget, [](std::string_view name) {
             return has_ext(name, "ini") && !iequal(name, "default.ini") && !iequal(name, "__folderdata__.ini");
           }));
    }
  }
  for (const fs::path& docs : env.documents) {
    std::vector<fs::path> versions = listing(docs / "NetSarang Computer");
    std::sort(versions.begin(), versions.end());
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
      const fs::path folder = *it / "Xshell" / "Sessions";
      std::size_t budget = kBudget;
      push(list, "xshell", folder, count_files(folder, 0, budget, [](std::string_view n) { return has_ext(n, "xsh"); }));
    }
  }
  std::vector<fs::path> moba_files;
  if (env.appdata) moba_files.push_back(*env.appdata / "MobaXterm" / "MobaXterm.ini");
  for (const fs::path& docs : env.documents) moba_files.push_back(docs / "MobaXterm" / "MobaXterm.ini");
  for (const fs::path& file : moba_files) {
    const auto text = read_text(file);
    if (!text) continue;
    std::size_t count = 0;
    bool bookmarks = false;
    for (const std::string& raw : lines_of(*text)) {
      const std::string_view line = orv_core::utf8::trim_white_space(raw);
      if (line.starts_with('[')) {
        bookmarks = line.size() >= 10 && iequal(line.substr(0, 10), "[bookmarks");
      } else if (bookmarks) {
        count += count_bookmark_line(line);
      }
    }
    push(list, "mobaxterm", file, count);
  }
  for (const fs::path& docs : env.documents) {
    for (const fs::path& folder : {docs, docs / "MobaXterm"}) {
      for (const fs::path& entry : listing(folder)) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(entry, ec))) continue;
        const std::string name = entry.filename().string();
        if (name.size() <= 12 || !iequal(std::string_view(name).substr(name.size() - 12), ".mxtsessions")) continue;
        const auto text = read_text(entry);
        if (!text) continue;
        std::size_t count = 0;
        for (const std::string& line : lines_of(*text)) count += count_bookmark_line(line);
        push(list, "mobaxterm", entry, count);
      }
    }
  }
  if (env.appdata) {
    const fs::path ini = *env.appdata / "WinSCP.ini";
    if (const auto text = read_text(ini)) {
      std::size_t count = 0;
      for (const std::string& raw : lines_of(*text)) {
        const std::string_view line = orv_core::utf8::trim_white_space(raw);
        if (line.starts_with("[Sessions\\") && line.substr(10, 18) != "Default%20Settings") ++count;
      }
      push(list, "winscp", ini, count);
    }
  }
  std::vector<fs::path> filezilla;
  if (env.appdata) filezilla.push_back(*env.appdata / "FileZilla" / "sitemanager.xml");
  if (env.home) filezilla.push_back(*env.home / ".config" / "filezilla" / "sitemanager.xml");
  for (const fs::path& file : filezilla) {
    if (const auto text = read_text(file)) push(list, "filezilla", file, occurrences(*text, "<Server>") + occurrences(*text, "<Server "));
  }
  if (env.appdata) {
    const fs::path file = *env.appdata / "mRemoteNG" / "confCons.xml";
    if (const auto text = read_text(file)) push(list, "mremoteng", file, occurrences(*text, "Type=\"Connection\""));
  }
  if (env.registry) {
    for (const auto& [path, kind, label] : {std::tuple{"registry:putty", "putty", "PuTTY"},
                                            std::tuple{"registry:kitty", "putty", "KiTTY"},
                                            std::tuple{"registry:winscp", "winscp", "WinSCP"}}) {
      if (const std::size_t count = registry::count_sessions(path)) list.push_back(Found{kind, path, count, label});
    }
  }
  return list;
}

}  // namespace orv_store::portability::sources::discover
