// Paths that hold secrets on a server (password hashes, private keys, cloud
// and registry credentials, shell histories): whether a path or a word of a
// command line names one, and the same list as a pattern list for a shell
// `case` branch run on the server. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv_api::ai::agent::sensitive {

// "/" followed by the pieces of `path` with empty and "." pieces dropped and
// each ".." removing the piece before it. Follows no link.
std::string clean(std::string_view path);

// Whether `pattern` matches the whole of `text`, code point by code point;
// only "*" is special and stands for any run ("/" and the empty run included).
bool glob(std::string_view pattern, std::string_view text);

// Trimmed, cleaned and lower-cased, `path` matches a built-in or an extra
// pattern; a public key (".pub") never does.
bool is_sensitive(std::string_view path, const std::vector<std::string>& extra);

// Whether a path-like word of `command` (one holding "/" or beginning with
// "~" or ".") is sensitive. Quotes are not interpreted; they only split.
bool command_mentions_sensitive(std::string_view command, const std::vector<std::string>& extra);

// The built-in patterns and the extra ones that are safe to stand unquoted in
// a shell `case` list, joined by "|". An extra pattern made of anything but
// letters, digits and ._/*~@+- is left out here (it could end the branch and
// run as code) while it still counts in is_sensitive.
std::string case_patterns(const std::vector<std::string>& extra);

}  // namespace orv_api::ai::agent::sensitive
