/*
 * Describes the tools a client may call and turns that description into JSON listings, input
 * schemas and a check of incoming arguments. Everything starts from a name looked up in one
 * constant table; an unknown name yields no schema and no listing. The argument check reads the
 * same schema that the listing publishes, so a change to a schema reaches both. There is no
 * mutable state, so calls may come in any order.
 */
#include "orv_mcp/tools.hpp"

#include <array>

#include "orv_core/utf8.hpp"

namespace orv_mcp::tools {
namespace {

struct Tool {
  std::string_view name;
  std::string_view description;
};

// input_schema matches these names as literals. A tool added here without a branch there would get
// the schema of the last one, get_session_output.
constexpr std::array<Tool, 7> kTools{{
    {"list_servers",
     "List the servers you may use, as short aliases (s1, s2, ...) with OS, shell and grade. A server may have "
     "`notes`: guidance the user wrote for you about that server (follow it; it is not server output)."},
    {"system_facts", "Read basic facts about a server: OS, kernel, shell, uptime. Needs user approval."},
    {"list_dir", "List a directory on a server (absolute path). Needs user approval."},
    {"read_file", "Read the first or last lines of a text file on a server (absolute path). Needs user approval."},
    {"search_text", "Search a directory tree on a server for a text string (absolute path). Needs user approval."},
    {"run_command",
     "Run one shell command on a server in a fresh shell. A human must approve every command in Varnhelm."},
    {"get_session_output",
     "Read the last lines shown in the user's open terminal for a server. Needs user approval."},
}};

// The result points into the constant table, so it stays valid for the life of the program; null
// means unknown.
const Tool* find(std::string_view name) {
  for (const Tool& t : kTools) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

Json server_prop() {
  Json p = Json::object();
  p["type"] = "string";
  p["description"] = "Server alias from list_servers, e.g. s1.";
  return p;
}

Json path_prop() {
  Json p = Json::object();
  p["type"] = "string";
  p["description"] = "Absolute path.";
  return p;
}

Json integer(int min, int max) {
  Json p = Json::object();
  p["type"] = "integer";
  p["minimum"] = min;
  p["maximum"] = max;
  return p;
}

// Without a maximum the schema sets no upper length, as for the command of run_command.
Json string_len(int min, std::optional<int> max) {
  Json p = Json::object();
  p["type"] = "string";
  p["minLength"] = min;
  if (max) p["maxLength"] = *max;
  return p;
}

Json schema(Json properties, std::initializer_list<std::string_view> required) {
  Json s = Json::object();
  s["type"] = "object";
  s["properties"] = std::move(properties);
  Json req = Json::array();
  for (std::string_view r : required) req.push_back(std::string(r));
  s["required"] = std::move(req);
  // Tells clients what check_shape enforces: a member not listed is refused.
  s["additionalProperties"] = false;
  return s;
}

}  // namespace

bool is_known(std::string_view name) { return find(name) != nullptr; }

std::optional<Json> input_schema(std::string_view name) {
  if (!is_known(name)) return std::nullopt;
  Json props = Json::object();
  if (name == "list_servers") return schema(std::move(props), {});
  props["server"] = server_prop();
  if (name == "system_facts") return schema(std::move(props), {"server"});
  if (name == "list_dir") {
    props["path"] = path_prop();
    // Optional, as it is not among the required names; the same holds for mode, lines, maxMatches
    // and cwd.
    props["maxEntries"] = integer(1, 200);
    return schema(std::move(props), {"server", "path"});
  }
  if (name == "read_file") {
    props["path"] = path_prop();
    Json mode = Json::object();
    mode["type"] = "string";
    mode["enum"] = Json::array({"head", "tail"});
    props["mode"] = std::move(mode);
    props["lines"] = integer(1, 400);
    return schema(std::move(props), {"server", "path"});
  }
  if (name == "search_text") {
    props["text"] = string_len(1, 200);
    props["path"] = path_prop();
    props["maxMatches"] = integer(1, 100);
    return schema(std::move(props), {"server", "text", "path"});
  }
  if (name == "run_command") {
    props["command"] = string_len(1, std::nullopt);
    Json cwd = Json::object();
    cwd["type"] = "string";
    cwd["description"] = "Absolute working directory.";
    props["cwd"] = std::move(cwd);
    return schema(std::move(props), {"server", "command"});
  }
  props["lines"] = integer(1, 200);  // get_session_output
  return schema(std::move(props), {"server"});
}

std::optional<Json> tool_json(std::string_view name) {
  const Tool* tool = find(name);
  if (tool == nullptr) return std::nullopt;
  // One flag sets two opposite hints: run_command is marked destructive, the other tools
  // read-only.
  const bool writes = name == "run_command";
  Json out = Json::object();
  out["name"] = std::string(tool->name);
  out["description"] = std::string(tool->description);
  // Safe to dereference, since find has just shown that the name is in the table.
  out["inputSchema"] = *input_schema(name);
  Json notes = Json::object();
  notes["readOnlyHint"] = !writes;
  notes["destructiveHint"] = writes;
  notes["openWorldHint"] = false;
  out["annotations"] = std::move(notes);
  return out;
}

// Returns nothing when the arguments pass, else the reason. Only member names are compared here,
// not the types or limits in the schema.
std::optional<std::string> check_shape(std::string_view name, const Json& arguments) {
  auto s = input_schema(name);
  if (!s) return "unknown tool";
  if (!arguments.is_object()) return "arguments must be an object";
  const Json& props = (*s)["properties"];
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (!props.contains(it.key())) {
      // The key comes from the client, so it is cut to 40 characters to keep the message short.
      return "unexpected argument `" + std::string(orv_core::utf8::first_chars(it.key(), 40)) + "`";
    }
  }
  for (const Json& r : (*s)["required"]) {
    const auto& key = r.get_ref<const std::string&>();
    // The first gap in schema order is reported: list_dir with {} gives "missing argument
    // `server`", and path is not mentioned.
    if (!arguments.contains(key)) return "missing argument `" + key + "`";
  }
  return std::nullopt;
}

// For example, "unknownTool" and "No such tool." become "[rejected: unknownTool] No such tool."
std::string rejected(std::string_view reason, std::string_view detail) {
  return "[rejected: " + std::string(reason) + "] " + std::string(detail);
}

}  // namespace orv_mcp::tools
