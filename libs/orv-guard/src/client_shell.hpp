// The shell lines a database client's own commands run: psql's \! and
// \o, \g or \w to a pipe, backquotes in its commands' arguments, COPY's
// PROGRAM; mysql's (and MariaDB's) system, \! and pager; sqlite3's .system
// and .shell, .once or .output to a pipe and .read or .import from one. Each
// hands the shell a command, which is then a command line of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inline_code.hpp"

namespace orv_guard::detail {

enum class Client { Psql, Mysql, Sqlite };

// Whether a program name may be one client_of() knows, on its size and
// first letter: asked of nearly every program, which it passes over.
[[gnu::always_inline]] inline bool may_be_client(std::string_view program) {
  return program.size() >= 4 && program.size() <= 7 &&
         (program.front() == 'p' || program.front() == 'm' || program.front() == 's');
}

// "psql", "mysql", "mariadb", "sqlite3".
std::optional<Client> client_of(std::string_view program);

// The texts among the client's arguments that it reads as its input lines
// (psql -c, mysql -e, sqlite3's statements after the database and -cmd):
// each word, and where in it the text begins.
std::vector<CodeAt> client_texts(Client client, const std::vector<std::string>& args);

// The command lines the client's own options run (mysql's --pager=).
std::vector<std::string> option_lines(Client client, const std::vector<std::string>& args);

// The command lines a text the client reads hands to the shell.
std::vector<std::string> shell_lines(Client client, std::string_view text);

// Whether SQL the client reads runs statements it builds as it runs (a
// prepared text, EXECUTE in a block of procedural code), which a reading of
// the text cannot see.
bool builds_statements(std::string_view text);

}  // namespace orv_guard::detail
