// Finding an AI command-line tool, checking that it can run, and reading its
// version.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>

#include "orv_api/mcp/cli.hpp"
#include "orv_core/paths.hpp"
#include "orv_core/spawn.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::mcp::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kVersionRead = 512;
constexpr std::size_t kVersionChars = 80;

struct KindInfo {
  std::string_view base;
  std::string_view marker;  // the version series this program pairs with
};

KindInfo info_of(std::string_view kind) {
  if (kind == "claude-code") return {"claude", "2.1."};
  if (kind == "codex") return {"codex", "0.167."};
  return {"gemini", "0.68."};
}

bool is_regular(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string head(const fs::path& p, std::size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return out;
}

// An executable image or script: the execute bit and an ELF or "#!" start.
bool looks_runnable(const fs::path& p) {
  if (::access(p.c_str(), X_OK) != 0) return false;
  const std::string h = head(p, 4);
  return h == "\x7f" "ELF" || h.starts_with("#!");
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The non-runnable file that a broken npm install of the claude package
// leaves where its program should be.
bool npm_placeholder_near(const fs::path& file) {
  const fs::path dir = file.parent_path();
  if (dir.empty() || lower(file.stem().string()) != "claude") return false;
  std::vector<fs::path> roots{dir / "node_modules"};
  if (dir.has_parent_path() && dir.parent_path() != dir) roots.push_back(dir.parent_path() / "lib" / "node_modules");
  for (const auto& root : roots) {
    const fs::path candidate = root / "@anthropic-ai" / "claude-code" / "bin" / "claude.exe";
    if (is_regular(candidate) && !looks_runnable(candidate)) return true;
  }
  return false;
}

// Whether a real program stands behind the tool's file; else "brokenInstall".
bool program_ok(const fs::path& file) {
  return is_regular(file) && looks_runnable(file) && !npm_placeholder_near(file);
}

struct Version {
  std::optional<std::string> text;
  std::string_view problem;  // when no text
  std::string error;
};

// The first line of the output, without control characters, at most 80
// characters.
std::string version_text(std::string_view out) {
  const std::string text = orv_core::utf8::lossy(out);
  std::string_view first(text);
  if (auto nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
  std::string kept;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < first.size() && chars < kVersionChars;) {
    const auto c = static_cast<unsigned char>(first[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    len = std::min(len, first.size() - i);
    const std::string_view ch = first.substr(i, len);
    i += len;
    const bool c0 = len == 1 && (c < 0x20 || c == 0x7f);
    const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(ch[1]) >= 0x80 &&
                    static_cast<unsigned char>(ch[1]) <= 0x9f;
    if (c0 || c1) continue;
    kept += ch;
    ++chars;
  }
  return kept;
}

Version read_version(const fs::path& file, std::chrono::milliseconds limit) {
  auto ran = orv_core::spawn::run_capture({file.string(), "--version"}, limit, kVersionRead);
  if (!ran) return {std::nullopt, "notExecutable", ran.error().text};
  // A tool that printed its version and then hangs still has its version.
  if (ran->out.empty() && ran->timed_out) return {std::nullopt, "versionTimeout", {}};
  return {version_text(ran->out), {}, {}};
}

// Numbers of an nvm version folder name ("v20.11.1"); nothing when not one.
std::optional<std::vector<std::uint64_t>> version_numbers(std::string_view name) {
  while (name.starts_with('v')) name.remove_prefix(1);
  std::vector<std::uint64_t> out;
  while (true) {
    const auto dot = name.find('.');
    const std::string_view part = name.substr(0, dot);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    out.push_back(n);
    if (dot == std::string_view::npos) return out;
    name.remove_prefix(dot + 1);
  }
}

// The bin folder of every installed nvm version, newest first.
std::vector<fs::path> nvm_bins(const fs::path& home) {
  const fs::path root = home / ".nvm" / "versions" / "node";
  std::vector<std::pair<std::vector<std::uint64_t>, fs::path>> found;
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return {};
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = orv_core::utf8::lossy(e->d_name);
    if (name == "." || name == "..") continue;
    if (auto numbers = version_numbers(name)) found.emplace_back(std::move(*numbers), root / e->d_name / "bin");
  }
  ::closedir(dir);
  std::ranges::stable_sort(found, [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

bool same_dir(const fs::path& a, const fs::path& b) {
  auto norm = [](fs::path p) {
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
  };
  return norm(a) == norm(b);
}

}  // namespace

Search Search::from_env() {
  Search s;
  if (const char* path = std::getenv("PATH")) {
    for (auto& entry : orv_core::paths::split_list(path)) s.path_dirs.emplace_back(std::move(entry));
  }
  if (const char* home_var = std::getenv("HOME")) {
    const fs::path home(home_var);
    for (const auto& rel : {fs::path(".local/bin"), fs::path(".claude/local"), fs::path(".npm-global/bin"),
                            fs::path(".local/share/npm/bin"), fs::path(".volta/bin"), fs::path(".bun/bin")}) {
      s.extra_dirs.push_back(home / rel);
    }
    for (auto& bin : nvm_bins(home)) s.extra_dirs.push_back(std::move(bin));
  }
  s.extra_dirs.emplace_back("/usr/local/bin");
  s.extra_dirs.emplace_back("/opt/homebrew/bin");
  return s;
}

bool known_kind(std::string_view kind) { return kind == "claude-code" || kind == "codex" || kind == "gemini"; }

Json detect_one(std::string_view kind, const std::optional<std::string>& user_path, const Search& search,
                bool allowed, std::chrono::milliseconds limit) {
  Json out{{"kind", kind}, {"found", false}, {"autoConnect", "manualOnly"}, {"allowed", allowed}};
  const KindInfo info = info_of(kind);
  const bool user = user_path && !user_path->empty();
  fs::path chosen;

  if (!user) {
    std::vector<fs::path> rejected;
    std::optional<fs::path> working;
    for (const auto* dirs : {&search.path_dirs, &search.extra_dirs}) {
      for (const auto& dir : *dirs) {
        if (!dir.is_absolute()) continue;
        const fs::path candidate = dir / info.base;
        if (!is_regular(candidate) || std::ranges::find(rejected, candidate) != rejected.end()) continue;
        if (program_ok(candidate)) {
          working = candidate;
          break;
        }
        rejected.push_back(candidate);
      }
      if (working) break;
    }
    if (working) {
      if (!rejected.empty()) {
        Json skipped = Json::array();
        for (const auto& r : rejected) skipped.push_back(orv_core::utf8::lossy(r.string()));
        out["skipped"] = std::move(skipped);
      }
      chosen = *working;
    } else if (!rejected.empty()) {
      chosen = rejected.front();
    } else {
      out["problem"] = "notFound";
      return out;
    }
  } else {
    const fs::path p(*user_path);
    auto refuse = [&](std::string_view problem) {
      out["problem"] = problem;
      out["userPath"] = true;
      return out;
    };
    struct stat st{};
    if (!p.is_absolute() || ::stat(p.c_str(), &st) != 0) return refuse("notFound");
    const std::string name = lower(p.filename().string());
    if (name != info.base && name != std::string(info.base) + ".js") return refuse("nameNotAllowed");
    if (!S_ISREG(st.st_mode)) return refuse("notExecutable");
    chosen = p;
  }

  out["found"] = true;
  out["path"] = orv_core::utf8::lossy(chosen.string());
  if (user) out["userPath"] = true;
  if (!program_ok(chosen)) {
    out["problem"] = "brokenInstall";
    return out;
  }
  if (kind == "gemini") out["needsTrustHint"] = true;

  if (!allowed) {
    out["problem"] = "policy";
    return out;
  }
  const Version v = read_version(chosen, limit);
  if (!v.text) {
    out["problem"] = v.problem;
    if (!v.error.empty()) out["error"] = v.error;
    out["autoConnect"] = "versionOutOfRange";
    return out;
  }
  out["autoConnect"] = v.text->find(info.marker) != std::string::npos ? "supported" : "versionOutOfRange";
  out["version"] = *v.text;
  return out;
}

std::optional<fs::path> search_node(const Search& search, const fs::path& near) {
  auto node_in = [](const fs::path& dir) -> std::optional<fs::path> {
    if (!dir.is_absolute()) return std::nullopt;
    fs::path p = dir / "node";
    return is_regular(p) ? std::optional(std::move(p)) : std::nullopt;
  };
  if (auto p = node_in(near)) return p;
  for (const auto* dirs : {&search.path_dirs, &search.extra_dirs}) {
    for (const auto& dir : *dirs) {
      if (auto p = node_in(dir)) return p;
    }
  }
  return std::nullopt;
}

std::optional<std::string> path_with(const std::optional<fs::path>& dir, const std::optional<std::string>& current) {
  std::vector<std::string> entries;
  if (current) entries = orv_core::paths::split_list(*current);
  if (dir && std::ranges::none_of(entries, [&](const std::string& e) { return !e.empty() && same_dir(e, *dir); })) {
    // A folder holding ":" can't be written into PATH.
    if (dir->string().find(':') != std::string::npos) return std::nullopt;
    if (current && !current->empty()) {
      entries.insert(entries.begin(), dir->string());
    } else {
      entries = {dir->string()};
    }
  }
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ':';
    out += entries[i];
  }
  return out;
}

bool env_removed(std::string_view name) {
  const std::string n = lower(name);
  return (n.size() >= 9 && n.starts_with("varnhelm_")) || n == "ssh_auth_sock" || n == "ssh_agent_pid";
}

}  // namespace orv_api::mcp::cli
