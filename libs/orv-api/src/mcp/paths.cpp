/*
 * Works out where the bridge program's copy lives, reports whether it is there, and builds the
 * texts a user needs to register it with three agents. The hints share one path, but each escapes
 * it for its own format: shell, TOML or JSON.
 */
#include "orv_api/mcp/paths.hpp"

#include <sys/stat.h>

#include "orv_core/shell_quote.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_mcp/bridge_install.hpp"

namespace orv_api::mcp::paths {
namespace {

using orv_core::Json;

constexpr std::string_view kBareName = "varnhelm-mcp";

// Without a data home the bare program name is used, which leaves finding it to the search path of
// whoever runs it.
std::string path_text(const orv_core::envvar::Lookup& env) {
  auto path = bridge_copy_path(env);
  return path ? path->string() : std::string(kBareName);
}

}  // namespace

std::optional<std::filesystem::path> bridge_copy_path(const orv_core::envvar::Lookup& env) {
  auto home = orv_mcp::bridge_install::data_home(orv_core::Platform::Linux, env);
  if (!home) return std::nullopt;
  return orv_mcp::bridge_install::bridge_path(*home, orv_core::Platform::Linux);
}

Json bridge_status(const orv_core::envvar::Lookup& env) {
  auto path = bridge_copy_path(env);
  bool copied = false;
  if (path) {
    struct stat st{};
    // lstat() does not follow links, so a symbolic link at this path counts as not copied, as does
    // a directory.
    copied = ::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  Json out = Json::object();
  out["path"] = path ? Json(path->string()) : Json();
  out["copied"] = copied;
  out["versionMatch"] = copied;
  return out;
}

// Builds a TOML basic string. Quotes and backslashes are escaped, control characters including tab
// and newline become spaces, and other characters keep their original bytes. The text a"b\c comes
// out as "a\"b\\c".
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t cp = orv_core::utf8::next(text, i);
    if (cp == '"') {
      out += "\\\"";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
      out += ' ';
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out + "\"";
}

// The kind in each hint matches the --client argument inside its text, so the two must be changed
// together.
Json register_hints(const orv_core::envvar::Lookup& env) {
  const std::string p = path_text(env);
  Json hints = Json::array();

  Json claude = Json::object();
  claude["kind"] = "claude-code";
  claude["form"] = "command";
  claude["text"] = "claude mcp add varnhelm -- " + orv_core::shell_quote(p) + " --client claude-code";
  hints.push_back(std::move(claude));

  Json codex = Json::object();
  codex["kind"] = "codex";
  codex["form"] = "snippet";
  codex["file"] = "~/.codex/config.toml";
  codex["text"] = "[mcp_servers.varnhelm]\ncommand = " + toml_string(p) +
                  "\nargs = [\"--client\", \"codex\"]\ntool_timeout_sec = 310\n";
  codex["note"] = orv_i18n::Msg("be.api.mcp.pairNote").render();
  hints.push_back(std::move(codex));

  Json gemini = Json::object();
  gemini["kind"] = "gemini";
  gemini["form"] = "snippet";
  gemini["file"] = "~/.gemini/settings.json";
  // The path goes through the JSON writer, which adds the quotes and escapes. This timeout is in
  // milliseconds, equal to the 310 seconds of the TOML snippet.
  gemini["text"] = "{\n  \"mcpServers\": {\n    \"varnhelm\": {\n      \"command\": " + orv_core::json::to_ordered(Json(p)) +
                   ",\n      \"args\": [\"--client\", \"gemini\"],\n      \"timeout\": 310000\n    }\n  }\n}\n";
  hints.push_back(std::move(gemini));
  return hints;
}

}  // namespace orv_api::mcp::paths
