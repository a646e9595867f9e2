// The per-tool registration of the bridge for a linked AI tool tab.
#include "orv_api/mcp/cli_inject.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "orv_core/fsjson.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::mcp::cli::inject {

namespace fs = std::filesystem;
using orv_core::Json;

namespace {

// The name of the server entry, both as a JSON key and within codex's dotted setting names.
constexpr std::string_view kServer = "varnhelm";
// Counted in bytes of the text before quotes and escapes are added.
constexpr std::size_t kTomlMax = 1024;
// The same limit as kTimeoutSec in milliseconds, 310 * 1000; the JSON files take this one and
// codex takes seconds. Change both together.
constexpr int kTimeoutMs = 310000;
constexpr int kTimeoutSec = 310;

// The path goes into JSON and TOML, which are UTF-8, and the tool starts the bridge from a folder
// of its own, where a relative path could lead elsewhere.
std::expected<std::string, std::string> bridge_str(const fs::path& bridge) {
  const std::string text = bridge.string();
  if (!orv_core::utf8::is_valid(text)) return std::unexpected(std::string("bridge path is not UTF-8"));
  if (!bridge.is_absolute()) return std::unexpected(std::string("bridge path is not absolute"));
  return text;
}

// The registration document, `ref` writing a reference to a variable.
Json document(const std::string& bridge, std::string (*ref)(std::string_view)) {
  Json server{{"command", bridge}, {"args", Json::array({"--client", "tab"})}};
  // The file holds references such as "${VARNHELM_MCP_PAIR}", not the values. prepare puts those
  // into the tool's environment, so the pair secret isn't written to disk.
  server["env"] = Json{{"VARNHELM_MCP_PAIR", ref("VARNHELM_MCP_PAIR")},
                       {"VARNHELM_MCP_ENDPOINT", ref("VARNHELM_MCP_ENDPOINT")}};
  server["timeout"] = kTimeoutMs;
  Json servers;
  servers[std::string(kServer)] = std::move(server);
  return Json{{"mcpServers", std::move(servers)}};
}

// The two reference styles: `braced` for claude-code's file, `dollar` for gemini's.
std::string braced(std::string_view name) { return "${" + std::string(name) + "}"; }
std::string dollar(std::string_view name) { return "$" + std::string(name); }

std::expected<std::string, std::string> toml_array(std::string_view a, std::string_view b) {
  auto first = toml_string(a);
  if (!first) return first;
  auto second = toml_string(b);
  if (!second) return second;
  return "[" + *first + ", " + *second + "]";
}

std::string error_text(int err) { return std::strerror(err); }

}  // namespace

// Quotes a text as a TOML basic string: a"b\c becomes "a\"b\\c". Empty text, text over the limit
// and control characters are errors, not repaired. UTF-8 isn't checked here; plan has done that
// for the bridge path through bridge_str.
std::expected<std::string, std::string> toml_string(std::string_view text) {
  if (text.empty() || text.size() > kTomlMax) return std::unexpected(std::string("length"));
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F are two bytes in UTF-8, C2 and then 80 to 9F, so the test has to look one
    // byte ahead.
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) return std::unexpected(std::string("control character"));
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string pretty(const Json& value) {
  // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
  // would throw.
  return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Only works out the files, arguments and variables; write_files puts the files on disk.
// claude-code is pointed to its file by an argument, gemini by a variable, and codex gets no file
// at all, just "-c" settings.
std::expected<Plan, std::string> plan(std::string_view kind, const fs::path& bridge, const fs::path& tab_dir) {
  if (kind != "claude-code" && kind != "codex" && kind != "gemini") {
    return std::unexpected(std::string("unknown CLI"));
  }
  auto path = bridge_str(bridge);
  if (!path) return std::unexpected(path.error());
  Plan out;
  if (kind == "claude-code") {
    out.files.emplace_back("mcp.json", pretty(document(*path, braced)));
    // This has to name the same file as the entry added above, since write_files places it in
    // `tab_dir` under that name.
    out.args = {"--mcp-config", (tab_dir / "mcp.json").string()};
  } else if (kind == "gemini") {
    out.files.emplace_back("settings.json", pretty(document(*path, dollar)));
    out.env["GEMINI_CLI_SYSTEM_SETTINGS_PATH"] = orv_core::utf8::lossy((tab_dir / "settings.json").string());
  } else {
    const std::string prefix = "mcp_servers." + std::string(kServer);
    auto command = toml_string(*path);
    if (!command) return std::unexpected(command.error());
    auto args = toml_array("--client", "tab");
    // Names of variables for codex to hand on to the bridge; their values stay off the command
    // line, where other processes could read them.
    auto vars = toml_array("VARNHELM_MCP_PAIR", "VARNHELM_MCP_ENDPOINT");
    if (!args) return std::unexpected(args.error());
    if (!vars) return std::unexpected(vars.error());
    // Each setting becomes a pair of arguments, for example "-c" and
    // "mcp_servers.varnhelm.tool_timeout_sec=310". The strings are quoted for TOML, not for a
    // shell.
    for (const std::string& o : {prefix + ".command=" + *command, prefix + ".args=" + *args,
                                 prefix + ".env_vars=" + *vars,
                                 prefix + ".tool_timeout_sec=" + std::to_string(kTimeoutSec)}) {
      out.args.emplace_back("-c");
      out.args.push_back(o);
    }
  }
  return out;
}

std::expected<void, std::string> write_files(const fs::path& tab_dir, const Plan& plan) {
  std::error_code ec;
  if (tab_dir.has_parent_path()) fs::create_directories(tab_dir.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // The folder is new for every tab; it and its files are this user's alone.
  if (::mkdir(tab_dir.c_str(), 0700) != 0) return std::unexpected(error_text(errno));
  for (const auto& [name, text] : plan.files) {
    // Stops at the first failure and leaves what is already written; prepare then calls cleanup.
    if (auto written = orv_core::fsjson::write_bytes_atomic(tab_dir / name, text, 0600); !written) {
      return std::unexpected(written.error().display());
    }
  }
  return {};
}

}  // namespace orv_api::mcp::cli::inject
