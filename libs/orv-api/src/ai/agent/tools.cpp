#include "orv_api/ai/agent/tools.hpp"

#include <array>
#include <string>

namespace orv_api::ai::agent::tools {
namespace {

Json text_arg(std::string_view description = {}) {
  Json out{{"type", "string"}};
  if (!description.empty()) out["description"] = description;
  return out;
}

Json count_arg(int maximum) { return Json{{"type", "integer"}, {"minimum", 1}, {"maximum", maximum}}; }

struct Def {
  std::string_view name;
  std::string_view description;
  Json properties;
  std::vector<std::string_view> required;
};

// The tools that act on a server, in list order.
std::vector<Def> server_tools(bool read_only) {
  std::vector<Def> out;
  out.push_back({"system_facts",
                 "Read-only facts about the server: kernel, OS release, uptime, user id, disk and memory.",
                 Json::object(),
                 {}});
  out.push_back({"list_dir", "List a folder (read-only).",
                 Json{{"path", text_arg("Folder path")}, {"maxEntries", count_arg(200)}},
                 {"path"}});
  out.push_back({"read_file",
                 "Read the first or last lines of a text file (read-only). Secret files are refused.",
                 Json{{"path", text_arg("File path")},
                      {"mode", Json{{"type", "string"}, {"enum", Json::array({"head", "tail"})}}},
                      {"lines", count_arg(400)}},
                 {"path"}});
  out.push_back({"search_text", "Search a fixed text in files under a path (read-only, like grep -rF).",
                 Json{{"path", text_arg()}, {"text", text_arg()}, {"maxMatches", count_arg(100)}},
                 {"path", "text"}});
  if (!read_only) {
    out.push_back({"run_command",
                   "Run one shell command on a server. The user reads and approves the exact text first. "
                   "No sudo password, no interactive programs; use `sudo -n` only.",
                   Json{{"command", text_arg()},
                        {"cwd", text_arg("Folder to run in")},
                        {"reason", text_arg("Why, in one sentence")}},
                   {"command"}});
  }
  return out;
}

}  // namespace

ToolSpec spec(std::string_view name, std::string_view description, Json properties,
              const std::vector<std::string_view>& required) {
  Json names = Json::array();
  for (auto r : required) names.push_back(std::string(r));
  Json parameters{{"type", "object"}};
  parameters["properties"] = std::move(properties);
  parameters["required"] = std::move(names);
  return ToolSpec{std::string(name), std::string(description), std::move(parameters)};
}

std::vector<ToolSpec> specs(bool read_only, bool several_servers) {
  const Json server = text_arg("Server alias such as s1");
  std::vector<ToolSpec> out;
  for (Def& def : server_tools(read_only)) {
    if (several_servers) {
      def.properties.erase("server");
      def.properties["server"] = server;
      def.required.push_back("server");
    }
    out.push_back(spec(def.name, def.description, std::move(def.properties), def.required));
  }
  out.push_back(spec("ask_user", "Ask the user a question when you need a decision or information only they have.",
                     Json{{"question", text_arg()},
                          {"choices", Json{{"type", "array"}, {"items", Json{{"type", "string"}}}}}},
                     {"question"}));
  out.push_back(spec("finish", "End the task with a short summary for the user.", Json{{"summary", text_arg()}},
                     {"summary"}));
  return out;
}

std::optional<std::string_view> kind_of(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kKinds = {{
      {"system_facts", "read"},
      {"list_dir", "read"},
      {"read_file", "read"},
      {"search_text", "read"},
      {"run_command", "write"},
      {"ask_user", "talk"},
      {"finish", "end"},
  }};
  for (const auto& [tool, kind] : kKinds) {
    if (tool == name) return kind;
  }
  return std::nullopt;
}

}  // namespace orv_api::ai::agent::tools
