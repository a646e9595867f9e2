// The command one server receives: `{{name}}` placeholders replaced, the
// working folder turned into a quoted `cd`, and the split into the exec
// request and the optional standard input of a script.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv_api::batch {

using ServerValues = std::vector<std::pair<std::string, std::string>>;

struct Substituted {
  std::string text;
  std::vector<std::string> missing;  // distinct, in order of first appearance
};

// Server values win over request variables of the same name; a variable with
// an empty value counts as absent. Values are inserted as they are.
Substituted substitute(std::string_view text, const ServerValues& server,
                       const std::map<std::string, std::string>& vars);

// "" | "cd -- ~ && " | "cd -- ~/'<rest>' && " | "cd -- '<folder>' && ".
std::string cwd_prefix(std::string_view folder);

struct ExecParts {
  std::string command;
  std::optional<std::string> stdin_text;
};

ExecParts exec_parts(std::string_view folder, std::string_view command, bool script);

// The built-in values of one server: host, name, user, port, group.
ServerValues builtin_values(std::string_view host, std::string_view name, std::string_view user,
                            std::string_view port, std::string_view group);

// The first built-in value that the shell would read as more than a word (a
// control character, a quote, a backslash or one of ; | & $ ` < >), by name,
// when the command uses that placeholder. Catalogue values come from imports
// and must not be able to change the command they are pasted into.
std::optional<std::string> unsafe_builtin(std::string_view text, const ServerValues& server);

}  // namespace orv_api::batch
