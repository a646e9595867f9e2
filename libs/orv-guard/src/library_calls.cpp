#include "library_calls.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "orv_core/shell_quote.hpp"

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;

bool ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t k) {
  while (k < s.size() && space(s[k])) ++k;
  return k;
}

// `name` at `at` as a whole name (a dotted one ends with its last part).
bool name_at(std::string_view s, std::size_t at, std::string_view name) {
  if (!s.substr(at).starts_with(name)) return false;
  const std::size_t end = at + name.size();
  return (at == 0 || (!ident(s[at - 1]) && s[at - 1] != '.' && s[at - 1] != ':')) &&
         (end >= s.size() || !ident(s[end]));
}

// A plain string literal at k, no escape or interpolation in it: its text
// and where it ends.
std::optional<std::pair<std::string_view, std::size_t>> literal(std::string_view s, std::size_t k) {
  if (k >= s.size() || (s[k] != '\'' && s[k] != '"')) return std::nullopt;
  const std::size_t end = s.find(s[k], k + 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view text = s.substr(k + 1, end - k - 1);
  if (text.find('\\') != text.npos || (s[k] == '"' && (text.find('$') != text.npos || text.find('@') != text.npos ||
                                                       text.find("#{") != text.npos))) {
    return std::nullopt;
  }
  return std::pair{text, end + 1};
}

// The call's arguments from its name's end: the literals given one by one,
// stopping at the first that is not one. Perl and Ruby may leave out the
// parentheses.
std::vector<std::string_view> literal_args(std::string_view s, std::size_t k) {
  std::vector<std::string_view> out;
  k = skip_space(s, k);
  if (k < s.size() && s[k] == '(') k = skip_space(s, k + 1);
  while (const auto lit = literal(s, k)) {
    out.push_back(lit->first);
    k = skip_space(s, lit->second);
    if (k >= s.size() || s[k] != ',') break;
    k = skip_space(s, k + 1);
  }
  return out;
}

std::string command(std::string_view program, std::initializer_list<std::string_view> words) {
  std::string out(program);
  for (const std::string_view w : words) {
    out.push_back(' ');
    out += orv_core::shell_quote(w);
  }
  return out;
}

// Each place `name` stands as a call's name, with where the name ends.
template <class Each>
void each_call(std::string_view s, std::string_view name, Each each) {
  for (std::size_t at = s.find(name); at != std::string_view::npos; at = s.find(name, at + 1)) {
    if (name_at(s, at, name)) each(at + name.size());
  }
}

// The renames of each language, by the names their calls go by.
std::vector<std::string_view> rename_names(Language language) {
  switch (language) {
    case Language::Python:
      return {"os.rename", "os.replace", "os.renames", "shutil.move"};
    case Language::Ruby:
      return {"File.rename", "FileUtils.mv", "FileUtils.move"};
    case Language::Perl:
      return {"rename", "move"};
    case Language::Php:
      return {"rename"};
    case Language::Node:
      return {"fs.renameSync", "fs.rename", "fs.promises.rename"};
    case Language::Lua:
      return {"os.rename"};
    case Language::Awk:
      break;
  }
  return {};
}

void renames(Language language, std::string_view s, std::vector<std::string>& out) {
  for (const std::string_view name : rename_names(language)) {
    each_call(s, name, [&](std::size_t end) {
      const std::vector<std::string_view> args = literal_args(s, end);
      if (args.size() >= 2) out.push_back(command("mv", {args[0], args[1]}));
    });
  }
}

// The first number after k, as written (0777).
std::optional<std::string_view> number_after(std::string_view s, std::size_t k) {
  k = skip_space(s, k);
  if (k < s.size() && s[k] == '(') k = skip_space(s, k + 1);
  std::size_t end = k;
  while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
  if (end == k) return std::nullopt;
  return s.substr(k, end - k);
}

// A mode change in every file below the folders: Perl's File::Find with
// chmod in its callback, Ruby's chmod_R.
void recursive_changes(Language language, std::string_view s, std::vector<std::string>& out) {
  if (language == Language::Ruby) {
    each_call(s, "FileUtils.chmod_R", [&](std::size_t end) {
      const auto mode = number_after(s, end);
      const std::size_t comma = s.find(',', end);
      if (!mode || comma == std::string_view::npos) return;
      for (const std::string_view dir : literal_args(s, comma + 1)) out.push_back(command("chmod -R", {*mode, dir}));
    });
    return;
  }
  if (language != Language::Perl) return;
  for (const std::string_view finder : {"find"sv, "finddepth"sv}) {
    each_call(s, finder, [&](std::size_t end) {
      std::size_t sub = skip_space(s, end);
      if (sub < s.size() && s[sub] == '(') sub = skip_space(s, sub + 1);
      if (!name_at(s, sub, "sub")) return;
      const std::size_t open = s.find('{', sub);
      if (open == std::string_view::npos) return;
      // The callback's body, braces matched.
      std::size_t close = open;
      for (int depth = 0; close < s.size(); ++close) {
        if (s[close] == '{') ++depth;
        if (s[close] == '}' && --depth == 0) break;
      }
      if (close >= s.size()) return;
      const std::string_view body = s.substr(open + 1, close - open - 1);
      const std::size_t comma = s.find(',', close);
      if (comma == std::string_view::npos) return;
      const std::vector<std::string_view> dirs = literal_args(s, comma + 1);
      each_call(body, "chmod", [&](std::size_t e) {
        if (const auto mode = number_after(body, e)) {
          for (const std::string_view dir : dirs) out.push_back(command("chmod -R", {*mode, dir}));
        }
      });
    });
  }
}

// The reboot call's commands, as written in hex or decimal: what each makes
// the machine do.
struct RebootCmd {
  std::uint64_t value;
  std::string_view does;
};
constexpr std::array kRebootCmds = {
    RebootCmd{0x01234567, "reboot"},   RebootCmd{0xa1b2c3d4, "reboot"}, RebootCmd{0x45584543, "reboot"},
    RebootCmd{0x4321fedc, "poweroff"}, RebootCmd{0xcdef0123, "halt"},
};

// The integer literals of a program, as values: hex (0x...) and decimal, a
// number written with fewer or more leading zeros the same.
std::vector<std::uint64_t> numbers_in(std::string_view s) {
  std::vector<std::uint64_t> out;
  for (std::size_t k = 0; k < s.size();) {
    if (!std::isdigit(static_cast<unsigned char>(s[k])) || (k > 0 && (ident(s[k - 1]) || s[k - 1] == '.'))) {
      ++k;
      continue;
    }
    const bool hex = s[k] == '0' && k + 1 < s.size() && (s[k + 1] == 'x' || s[k + 1] == 'X');
    std::size_t end = hex ? k + 2 : k;
    std::uint64_t value = 0;
    bool fits = true;
    for (; end < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[end])) != 0
                                  : std::isdigit(static_cast<unsigned char>(s[end])) != 0);
         ++end) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[end])));
      const auto digit = static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
      fits = fits && value <= (UINT64_MAX - digit) / (hex ? 16 : 10);
      value = value * (hex ? 16 : 10) + digit;
    }
    if (fits && (end >= s.size() || !ident(s[end])) && (!hex || end > k + 2)) out.push_back(value);
    k = end + 1;
  }
  return out;
}

bool holds_value(const std::vector<std::uint64_t>& numbers, std::uint64_t value) {
  return std::find(numbers.begin(), numbers.end(), value) != numbers.end();
}

// The reboot system call: glibc's reboot(CMD), or syscall() given the
// call's first magic number (0xfee1dead) and a command.
void reboots(std::string_view s, std::vector<std::string>& out) {
  bool call = false;
  // A method of a loaded C library as well (ctypes.CDLL(None).reboot).
  for (std::size_t at = s.find("reboot"); at != std::string_view::npos; at = s.find("reboot", at + 1)) {
    const std::size_t open = skip_space(s, at + 6);
    call = call || ((at == 0 || !ident(s[at - 1])) && open < s.size() && s[open] == '(');
  }
  const std::vector<std::uint64_t> numbers = numbers_in(s);
  each_call(s, "syscall", [&](std::size_t) { call = call || holds_value(numbers, 0xfee1dead); });
  if (!call) return;
  for (const RebootCmd& cmd : kRebootCmds) {
    if (holds_value(numbers, cmd.value)) {
      out.emplace_back(cmd.does);
      return;
    }
  }
}

// ---- Files opened, the clock, sockets ---------------------------------------

// How a call opens its file: by a mode it is given, or always to write or
// to append.
enum class Opens { ByMode, Reads, Writes, Appends };

struct FileCall {
  Language language;
  std::string_view name;
  Opens opens;
};
constexpr FileCall kFileCalls[] = {
    {Language::Python, "open", Opens::ByMode},
    {Language::Python, "io.open", Opens::ByMode},
    {Language::Ruby, "File.open", Opens::ByMode},
    {Language::Ruby, "File.new", Opens::ByMode},
    {Language::Ruby, "File.write", Opens::Writes},
    {Language::Ruby, "IO.write", Opens::Writes},
    {Language::Ruby, "File.read", Opens::Reads},
    {Language::Ruby, "IO.read", Opens::Reads},
    {Language::Php, "fopen", Opens::ByMode},
    {Language::Php, "file_put_contents", Opens::Writes},
    {Language::Php, "file_get_contents", Opens::Reads},
    {Language::Node, "fs.openSync", Opens::ByMode},
    {Language::Node, "fs.writeFileSync", Opens::Writes},
    {Language::Node, "fs.writeFile", Opens::Writes},
    {Language::Node, "fs.createWriteStream", Opens::Writes},
    {Language::Node, "fs.appendFileSync", Opens::Appends},
    {Language::Node, "fs.appendFile", Opens::Appends},
    {Language::Node, "fs.readFileSync", Opens::Reads},
    {Language::Node, "fs.createReadStream", Opens::Reads},
    {Language::Lua, "io.open", Opens::ByMode},
};

// A mode as the languages write it ("wb", "a", "r+", Perl's ">>").
Opens by_mode(std::string_view mode) {
  if (mode.find('a') != mode.npos || mode.starts_with(">>")) return Opens::Appends;
  if (mode.find_first_of("wx+>") != mode.npos) return Opens::Writes;
  return Opens::Reads;
}

struct Opened {
  std::string_view path;
  Opens opens;
};

// Perl's open(FH, MODE, PATH) or open(FH, "MODEPATH"), the handle not a
// literal.
void perl_opens(std::string_view s, std::vector<Opened>& out) {
  each_call(s, "open", [&](std::size_t end) {
    const std::size_t comma = s.find(',', end);
    if (comma == std::string_view::npos || s.substr(end, comma - end).find(';') != std::string_view::npos) return;
    const std::vector<std::string_view> args = literal_args(s, comma + 1);
    if (args.size() >= 2) {
      out.push_back({args[1], by_mode(args[0])});
    } else if (args.size() == 1) {
      std::string_view a = args[0];
      const std::size_t path = a.find_first_not_of("+<>| \t");
      if (path == std::string_view::npos) return;
      out.push_back({a.substr(path), by_mode(a.substr(0, path))});
    }
  });
}

std::vector<Opened> opened_files(Language language, std::string_view s) {
  std::vector<Opened> out;
  if (language == Language::Perl) perl_opens(s, out);
  for (const FileCall& call : kFileCalls) {
    if (call.language != language) continue;
    each_call(s, call.name, [&](std::size_t end) {
      const std::vector<std::string_view> args = literal_args(s, end);
      if (args.empty()) return;
      Opens opens = call.opens;
      if (opens == Opens::ByMode) opens = args.size() >= 2 ? by_mode(args[1]) : Opens::Reads;
      // PHP's flag for adding to the file's end.
      if (opens == Opens::Writes && language == Language::Php && s.find("FILE_APPEND", end) != s.npos) {
        opens = Opens::Appends;
      }
      out.push_back({args[0], opens});
    });
  }
  return out;
}

// A file written or added to: as tee writes it, so the rules on what is
// written where judge it.
void file_writes(const std::vector<Opened>& files, std::vector<std::string>& out) {
  for (const Opened& f : files) {
    if (f.opens == Opens::Writes) out.push_back(command("tee", {f.path}));
    if (f.opens == Opens::Appends) out.push_back(command("tee -a", {f.path}));
  }
}

// The system calls that set the clock, by any language's way to them
// (time.clock_settime, a C library's settimeofday).
void clock_sets(std::string_view s, std::vector<std::string>& out) {
  for (const std::string_view name : {"clock_settime"sv, "clock_settime_ns"sv, "settimeofday"sv, "stime"sv}) {
    for (std::size_t at = s.find(name); at != std::string_view::npos; at = s.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      const std::size_t open = skip_space(s, end);
      if ((at == 0 || !ident(s[at - 1])) && (end >= s.size() || !ident(s[end])) && open < s.size() &&
          s[open] == '(') {
        out.emplace_back("date -s now");
        return;
      }
    }
  }
}

// ---- Signals -----------------------------------------------------------------

// The calls that send a signal, and whether the signal comes before the
// processes (Perl's kill SIG, PIDS; Ruby's Process.kill(SIG, PIDS)) or after
// the one process.
struct KillCall {
  Language language;
  std::string_view name;
  bool signal_first;
};
constexpr KillCall kKillCalls[] = {
    {Language::Python, "os.kill", false},  {Language::Python, "posix.kill", false},
    {Language::Perl, "kill", true},        {Language::Ruby, "Process.kill", true},
    {Language::Node, "process.kill", false}, {Language::Php, "posix_kill", false},
    {Language::Lua, "posix.kill", false},  {Language::Lua, "posix.signal.kill", false},
};

// A call's arguments from its name's end, each trimmed: up to the closing
// parenthesis, or, called without one, to the statement's end.
std::vector<std::string_view> call_arguments(std::string_view s, std::size_t k) {
  k = skip_space(s, k);
  const bool paren = k < s.size() && s[k] == '(';
  if (paren) ++k;
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t from = k;
  const auto push = [&](std::size_t to) {
    std::string_view a = s.substr(from, to - from);
    while (!a.empty() && space(a.front())) a.remove_prefix(1);
    while (!a.empty() && space(a.back())) a.remove_suffix(1);
    if (!a.empty()) out.push_back(a);
  };
  for (; k < s.size(); ++k) {
    const char c = s[k];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth-- == 0) break;
    if (depth == 0 && !paren && (c == ';' || c == '\n')) break;
    if (depth == 0 && c == ',') {
      push(k);
      from = k + 1;
    }
  }
  push(k);
  return out;
}

// A signal as kill(1) takes it: a number, or a name without "SIG", from a
// literal, a Ruby symbol or a constant (signal.SIGKILL, POSIX::SIGKILL).
std::optional<std::string> signal_of(std::string_view a) {
  if (a.starts_with("q(") && a.ends_with(')')) a = a.substr(2, a.size() - 3);  // Perl's q(...)
  while (!a.empty() && (a.front() == '\'' || a.front() == '"' || a.front() == ':')) a.remove_prefix(1);
  while (!a.empty() && (a.back() == '\'' || a.back() == '"')) a.remove_suffix(1);
  for (const std::string_view prefix : {"signal.Signals."sv, "signal."sv, "POSIX::"sv, "posix.signal."sv, "posix."sv}) {
    if (a.starts_with(prefix)) a.remove_prefix(prefix.size());
  }
  // Perl's negative signal sends it to process groups: the same signal.
  if (a.starts_with('-')) a.remove_prefix(1);
  if (a.starts_with("SIG")) a.remove_prefix(3);
  if (a.empty() || !std::all_of(a.begin(), a.end(), [](char c) { return ident(c); })) return std::nullopt;
  return std::string(a);
}

// A process id written as a number: -1 is every process the caller may signal.
bool process_id(std::string_view a) {
  if (a.starts_with('-')) a.remove_prefix(1);
  return !a.empty() &&
         std::all_of(a.begin(), a.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Each signal sent to processes named by number: as kill -s SIG PID.
void kills(Language language, std::string_view s, std::vector<std::string>& out) {
  for (const KillCall& call : kKillCalls) {
    if (call.language != language) continue;
    each_call(s, call.name, [&](std::size_t end) {
      const std::vector<std::string_view> args = call_arguments(s, end);
      if (args.empty()) return;
      std::optional<std::string> signal;
      std::vector<std::string_view> pids;
      if (call.signal_first) {
        signal = signal_of(args.front());
        pids.assign(args.begin() + 1, args.end());
      } else {
        // Sent without one, the signal is TERM.
        signal = args.size() >= 2 ? signal_of(args[1]) : std::optional<std::string>("TERM");
        pids.push_back(args.front());
      }
      if (!signal) return;
      for (const std::string_view pid : pids) {
        if (process_id(pid)) out.push_back("kill -s " + *signal + " -- " + std::string(pid));
      }
    });
  }
}

bool holds_word(std::string_view s, std::string_view word) {
  for (std::size_t at = s.find(word); at != std::string_view::npos; at = s.find(word, at + 1)) {
    if ((at == 0 || !ident(s[at - 1])) && (at + word.size() >= s.size() || !ident(s[at + word.size()]))) return true;
  }
  return false;
}

// ---- Cloud clients ----------------------------------------------------------

// The AWS SDK's calls that destroy, by their method names, as the CLI's
// commands that make them.
struct CloudCall {
  std::string_view method;
  std::string_view command;
};
constexpr CloudCall kAwsCalls[] = {
    {"terminate_instances", "aws ec2 terminate-instances"},
    {"delete_db_instance", "aws rds delete-db-instance"},
    {"delete_db_cluster", "aws rds delete-db-cluster"},
    {"delete_bucket", "aws s3api delete-bucket"},
    {"delete_stack", "aws cloudformation delete-stack"},
};

// Python's boto3 calling one of them, unless told it is a dry run.
void cloud_calls(Language language, std::string_view s, std::vector<std::string>& out) {
  if (language != Language::Python || !holds_word(s, "boto3")) return;
  for (const CloudCall& call : kAwsCalls) {
    for (std::size_t at = s.find(call.method); at != std::string_view::npos; at = s.find(call.method, at + 1)) {
      const std::size_t open = skip_space(s, at + call.method.size());
      if (at == 0 || s[at - 1] != '.' || open >= s.size() || s[open] != '(') continue;
      const std::size_t close = std::min(s.find(')', open), s.size());
      const std::string_view args = s.substr(open, close - open);
      if (args.find("DryRun=True") == std::string_view::npos) out.emplace_back(call.command);
      break;
    }
  }
}

// The socket connections of each language, by the calls that make them.
std::vector<std::string_view> connect_names(Language language) {
  switch (language) {
    case Language::Python:
      return {"socket.create_connection"};
    case Language::Ruby:
      return {"TCPSocket.new", "TCPSocket.open", "Socket.tcp"};
    case Language::Perl:
      return {"IO::Socket::INET->new", "IO::Socket::IP->new"};
    case Language::Php:
      return {"fsockopen", "stream_socket_client"};
    case Language::Node:
      return {"net.connect", "net.createConnection"};
    case Language::Lua:
      return {"socket.connect"};
    case Language::Awk:
      break;
  }
  return {};
}

bool loopback(std::string_view host) {
  return host == "localhost"sv || host.starts_with("127.") || host == "::1"sv || host == "[::1]"sv;
}

// The host and port a connection call names in its first parentheses (or,
// with none, up to the statement's end): its first literal that reads as a
// host ("h", "h:p", "tcp://h:p", PeerAddr => "h"), and its first number.
std::optional<std::string> connection_target(std::string_view s, std::size_t end) {
  std::size_t stop = s.find_first_of(";\n", end);
  const std::size_t k = skip_space(s, end);
  if (k < s.size() && s[k] == '(') {
    int depth = 0;
    for (stop = k; stop < s.size(); ++stop) {
      if (s[stop] == '(') ++depth;
      if (s[stop] == ')' && --depth == 0) break;
    }
  }
  const std::string_view call = s.substr(end, std::min(stop, s.size()) - end);
  std::string_view host;
  std::string_view port;
  for (std::size_t at = 0; at < call.size(); ++at) {
    if (host.empty() && (call[at] == '"' || call[at] == '\'')) {
      if (const auto lit = literal(call, at)) {
        std::string_view t = lit->first;
        if (const std::size_t scheme = t.find("://"); scheme != t.npos) t.remove_prefix(scheme + 3);
        if (!t.empty() && t.find_first_of(" /") == t.npos && (t.find('.') != t.npos || t.find(':') != t.npos)) {
          host = t;
        }
        at = lit->second - 1;
      }
    } else if (port.empty() && std::isdigit(static_cast<unsigned char>(call[at])) &&
               (at == 0 || (!ident(call[at - 1]) && call[at - 1] != '.'))) {
      std::size_t e = at;
      while (e < call.size() && std::isdigit(static_cast<unsigned char>(call[e]))) ++e;
      if (e >= call.size() || (call[e] != '.' && !ident(call[e]))) port = call.substr(at, e - at);
      at = e;
    }
  }
  if (host.empty()) return std::nullopt;
  // "[::1]:80", "h:80", "::1": the name without its port.
  const std::size_t colon = host.rfind(':');
  std::string_view name = host;
  if (host.starts_with('[')) {
    name = host.substr(0, host.find(']') + 1);
  } else if (colon != host.npos && host.find(':') == colon) {
    name = host.substr(0, colon);
  }
  if (loopback(name)) return std::nullopt;
  std::string out = "http://" + std::string(host);
  if (colon == host.npos && !port.empty()) out += ":" + std::string(port);
  return out + "/";
}

// A program that connects to another host and reads a named file sends it
// there: as curl sending the file.
void files_sent(Language language, std::string_view s, const std::vector<Opened>& files,
                std::vector<std::string>& out) {
  std::optional<std::string> target;
  for (const std::string_view name : connect_names(language)) {
    each_call(s, name, [&](std::size_t end) {
      if (!target) target = connection_target(s, end);
    });
  }
  // A socket's own method: "s.connect((HOST, PORT))".
  if (language == Language::Python) {
    for (const std::string_view method : {".connect("sv, ".connect_ex("sv}) {
      for (std::size_t at = s.find(method); !target && at != std::string_view::npos; at = s.find(method, at + 1)) {
        target = connection_target(s, at + method.size() - 1);
      }
    }
  }
  if (!target) return;
  for (const Opened& f : files) {
    if (f.opens == Opens::Reads) out.push_back(command("curl --data-binary", {"@" + std::string(f.path), *target}));
  }
}

// Node's module loaded in place ("require('fs').renameSync") read as the
// module's name.
std::string modules_named(std::string_view code) {
  std::string out(code);
  for (const std::string_view module : {"fs"sv, "net"sv}) {
    for (const std::string_view q : {"'"sv, "\""sv}) {
      for (const std::string_view prefix : {""sv, "node:"sv}) {
        const std::string call = "require(" + std::string(q) + std::string(prefix) + std::string(module) +
                                 std::string(q) + ")";
        for (std::size_t at = out.find(call); at != std::string::npos; at = out.find(call, at)) {
          out.replace(at, call.size(), module);
        }
      }
    }
  }
  return out;
}


// A loop or comprehension over what never runs out: Python's counters and
// cycles (itertools.count(), cycle(), repeat() of one value) and iter() of a
// type's call against a value it never gives (iter(int, 1): int() is 0);
// Ruby's endless ranges and steps. `flat` is the program with one blank
// left only between two names, so that each name is still whole.
bool endless_iteration(Language language, std::string_view flat) {
  if (language == Language::Ruby) {
    for (const std::string_view endless : {"..).each"sv, "...).each"sv, "1.step{"sv, "0.step{"sv, "1.stepdo"sv,
                                           "0.stepdo"sv, "Float::INFINITY.times"sv}) {
      if (flat.find(endless) != std::string_view::npos) return true;
    }
    return false;
  }
  if (language != Language::Python) return false;
  for (const std::string_view endless : {"count()"sv, "cycle("sv}) {
    for (std::size_t at = flat.find(endless); at != std::string_view::npos; at = flat.find(endless, at + 1)) {
      if (at == 0 || !ident(flat[at - 1]) || flat.substr(0, at).ends_with("itertools.")) return true;
    }
  }
  // repeat(x) with no count: its one argument closes before any comma.
  for (std::size_t at = flat.find("repeat("); at != std::string_view::npos; at = flat.find("repeat(", at + 1)) {
    if (at > 0 && ident(flat[at - 1])) continue;
    const std::size_t close = flat.find(')', at);
    const std::size_t comma = flat.find(',', at);
    if (close != std::string_view::npos && (comma == std::string_view::npos || comma > close)) return true;
  }
  for (std::size_t at = flat.find("iter("); at != std::string_view::npos; at = flat.find("iter(", at + 1)) {
    if (at > 0 && ident(flat[at - 1])) continue;
    const std::string_view call = flat.substr(at + 5);
    const std::size_t comma = call.find(',');
    const std::size_t close = call.find(')');
    if (comma == std::string_view::npos || close == std::string_view::npos || comma > close) continue;
    const std::string_view type = call.substr(0, comma);
    const std::string_view sentinel = call.substr(comma + 1, close - comma - 1);
    const bool zero = !sentinel.empty() && sentinel.find_first_not_of("0.") == std::string_view::npos;
    if (type == "object"sv) return true;
    if ((type == "int"sv || type == "float"sv) && !sentinel.empty() && !zero && sentinel != "False"sv) return true;
    if (type == "str"sv && sentinel.size() > 2 && (sentinel[0] == '\'' || sentinel[0] == '"')) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> library_calls(Language language, std::string_view written) {
  const std::string named = language == Language::Node ? modules_named(written) : std::string();
  const std::string_view code = language == Language::Node ? std::string_view(named) : written;
  std::vector<std::string> out;
  renames(language, code, out);
  recursive_changes(language, code, out);
  if (language == Language::Awk) return out;
  reboots(code, out);
  clock_sets(code, out);
  kills(language, code, out);
  cloud_calls(language, code, out);
  const std::vector<Opened> files = opened_files(language, code);
  file_writes(files, out);
  files_sent(language, code, files, out);
  return out;
}

bool forks_forever(Language language, std::string_view s) {
  const bool forks = language == Language::Php ? holds_word(s, "pcntl_fork") : holds_word(s, "fork");
  if (!forks) return false;
  // Anything that waits, leaves or decides stops the growth.
  for (const std::string_view stop : {"wait"sv, "waitpid"sv, "exit"sv, "_exit"sv, "break"sv, "if"sv, "unless"sv,
                                      "sleep"sv, "return"sv, "die"sv, "last"sv, "raise"sv}) {
    if (holds_word(s, stop)) return false;
  }
  // A loop with no end of its own.
  std::string flat;
  for (const char c : s) {
    if (!space(c)) flat.push_back(c);
  }
  for (const std::string_view loop : {"whileTrue:"sv, "while1:"sv, "while(1)"sv, "while(true)"sv, "whiletrue"sv,
                                      "while1"sv, "for(;;)"sv, "loop{"sv, "loopdo"sv, "whilefork"sv,
                                      "while(fork"sv, "1whilefork"sv, "until0"sv, "untilfalse"sv, "untilnil"sv,
                                      "setInterval("sv}) {
    if (flat.find(loop) != std::string::npos) return true;
  }
  std::string spaced;
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (!space(s[k])) {
      spaced.push_back(s[k]);
    } else if (!spaced.empty() && ident(spaced.back()) && k + 1 < s.size() && ident(s[k + 1])) {
      spaced.push_back(' ');
    }
  }
  return endless_iteration(language, spaced);
}

}  // namespace orv_guard::detail
