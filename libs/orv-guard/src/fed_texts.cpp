/*
 * Sorts programs by what they do with text handed to them, and works out that text where it can.
 * An interpreter's name yields the options that carry its code, and with these its arguments are
 * split into program texts, a script, or a program read from input. For decoders and cutters, one
 * step tells from the name and arguments whether the command changes its input, and another
 * computes what it prints. Nothing is kept between calls, and an empty optional means the form is
 * not read here, which differs from an empty text.
 */
#include "fed_texts.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>

#include "openssl_enc.hpp"
#include "powershell_arguments.hpp"

namespace orv_guard::detail {

using namespace std::string_view_literals;
namespace {

using Names = std::initializer_list<std::string_view>;

bool among(std::string_view word, Names names) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

bool has(const std::vector<std::string>& args, Names names) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return among(a, names); });
}

// A short option among the clusters of the arguments ("-di" holds d).
bool has_letter(const std::vector<std::string>& args, char letter) {
  // Any word with a single dash counts as a cluster, so "-revert" holds r as well; words with two
  // dashes are left out.
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
    return a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find(letter, 1) != std::string::npos;
  });
}

// The words that are neither options nor "-".
std::vector<std::string_view> operands(const std::vector<std::string>& args, Names value_options = {}) {
  // A value is skipped only when it is a word of its own and its option is named in value_options:
  // with "-w" there, the 0 of "-w 0" is no operand.
  std::vector<std::string_view> out;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    if (among(a, value_options)) {
      ++k;
    } else if (a == "-"sv || !a.starts_with('-')) {
      if (a != "-"sv) out.push_back(a);
    }
  }
  return out;
}

// Each letter adds six bits, and a byte leaves as soon as eight are waiting. "aGk=" gives 26, 6
// and 36: after two letters 12 bits wait, the top eight are 104, "h", and 4 stay; the third makes
// 10 and gives "i". The two bits left over are dropped.
std::optional<std::string> base64_decoded(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else if (c == '=' || c == '\n' || c == '\r' || c == ' ' || c == '\t') {
      continue;
    } else {
      return std::nullopt;
    }
    // Bits already written are pushed out at the top. At most 12 are waiting at once, so the wrap
    // of the unsigned value loses nothing needed.
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<char>(bits >> count & 0xffu));
    }
  }
  return out;
}

// Pairs digits across blanks and line ends: "68 69" gives "hi". high is -1 while no first digit
// waits, and a last digit without a partner prints nothing.
std::optional<std::string> hex_decoded(std::string_view text) {
  std::string out;
  int high = -1;
  for (const char c : text) {
    int value;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      value = c - 'A' + 10;
    } else if (c == '\n' || c == ' ' || c == '\t' || c == '\r') {
      continue;
    } else {
      return std::nullopt;
    }
    if (high < 0) {
      high = value;
    } else {
      out.push_back(static_cast<char>(high << 4 | value));
      high = -1;
    }
  }
  return out;
}

// One of tr's sets as the bytes it stands for: characters, escapes and
// ranges. Nothing for a class or repetition, whose reading is not done here.
std::optional<std::string> tr_set(std::string_view set) {
  std::string bytes;
  for (std::size_t k = 0; k < set.size(); ++k) {
    char c = set[k];
    if (c == '[' && k + 1 < set.size() && (set[k + 1] == ':' || set[k + 1] == '=')) return std::nullopt;
    // A repetition such as "[x*3]". Any "*" later in the set is enough to give up, so some plain
    // sets are refused too.
    if (c == '[' && set.find('*', k) != std::string_view::npos) return std::nullopt;
    if (c == '\\' && k + 1 < set.size()) {
      const char e = set[++k];
      c = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
    // A range needs a byte on both sides of the dash: "a-e" gives abcde, while in "a-" the dash
    // stands for itself.
    if (k + 2 < set.size() && set[k + 1] == '-') {
      const char to = set[k + 2];
      if (static_cast<unsigned char>(to) < static_cast<unsigned char>(c)) return std::nullopt;
      // Counted in an int, as an unsigned char would wrap from 255 to 0 and never pass an end of
      // 0xff.
      for (int b = static_cast<unsigned char>(c); b <= static_cast<unsigned char>(to); ++b) {
        bytes.push_back(static_cast<char>(b));
      }
      // Leaves k on the range's last byte, and the loop's own step moves past it.
      k += 2;
      continue;
    }
    bytes.push_back(c);
  }
  return bytes;
}

// tr -d: the text without the set's bytes.
std::optional<std::string> deleted(std::string_view set, std::string_view text) {
  const std::optional<std::string> gone = tr_set(set);
  if (!gone) return std::nullopt;
  std::string out;
  for (const char c : text) {
    if (gone->find(c) == std::string::npos) out.push_back(c);
  }
  return out;
}

// cut -c LIST (or -b), given alone: each line's bytes at the positions the
// list names ("5-", "-3", "2,4-6"). Text that is not ASCII, where -c and -b
// part, is left unread.
std::optional<std::string> cut_out(const std::vector<std::string>& args, std::string_view text) {
  std::string_view list;
  if (args.size() == 1 && args[0].size() > 2 && (args[0].starts_with("-c") || args[0].starts_with("-b"))) {
    list = std::string_view(args[0]).substr(2);
  } else if (args.size() == 2 && (args[0] == "-c"sv || args[0] == "-b"sv)) {
    list = args[1];
  } else {
    return std::nullopt;
  }
  std::vector<std::pair<std::size_t, std::size_t>> ranges;  // 1-based, inclusive
  // Going on while at equals the size lets a trailing comma show: "2," yields an empty second
  // part, which is refused below, as is an empty list.
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string_view part = list.substr(at, comma - at);
    const std::size_t dash = part.find('-');
    // An absent bound takes `none`: "5-" runs from 5 to npos, "-3" from 1 to 3. A number that
    // overflows or has other characters after it gives nothing.
    const auto number = [](std::string_view n, std::size_t none) -> std::optional<std::size_t> {
      if (n.empty()) return none;
      std::size_t value = 0;
      const auto [end, error] = std::from_chars(n.data(), n.data() + n.size(), value);
      if (error != std::errc() || end != n.data() + n.size()) return std::nullopt;
      return value;
    };
    const auto from = number(dash == std::string_view::npos ? part : part.substr(0, dash), 1);
    const auto to = dash == std::string_view::npos ? from : number(part.substr(dash + 1), std::string::npos);
    if (part.empty() || part == "-"sv || !from || !to || *from == 0 || *to < *from) return std::nullopt;
    ranges.emplace_back(*from, *to);
    at = comma + 1;
  }
  std::string out;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    for (std::size_t k = 0; k < line.size(); ++k) {
      // Tested before the ranges, so one such byte gives up the whole text even at a position the
      // list does not name.
      if (static_cast<unsigned char>(line[k]) >= 0x80) return std::nullopt;
      // Each byte is asked about once, in the text's order: "abcdef" cut by "2,4-6" gives "bdef",
      // and overlapping ranges or a list in another order give no byte twice or out of place.
      if (std::any_of(ranges.begin(), ranges.end(),
                      [&](const auto& r) { return k + 1 >= r.first && k + 1 <= r.second; })) {
        out.push_back(line[k]);
      }
    }
    if (end < text.size()) out.push_back('\n');
    start = end + 1;
  }
  return out;
}

// "tr A-Za-z N-ZA-Mn-za-m" turns "uryyb" into "hello". An empty second set is refused, since
// filling out needs a last byte to repeat: for "a-c" and "xy" the second set becomes "xyy".
std::optional<std::string> translated(std::string_view from, std::string_view to, std::string_view text) {
  const std::optional<std::string> a = tr_set(from);
  std::optional<std::string> b = tr_set(to);
  if (!a || !b || b->empty()) return std::nullopt;
  // A shorter second set is filled out with its last byte.
  if (b->size() < a->size()) b->append(a->size() - b->size(), b->back());
  std::array<char, 256> map{};
  for (int c = 0; c < 256; ++c) map[static_cast<std::size_t>(c)] = static_cast<char>(c);
  // Starting from a map of each byte to itself, pairs are written in order, so a byte named twice
  // in the first set takes its later partner. Bytes of the second set beyond the first one's
  // length are not used.
  for (std::size_t k = 0; k < a->size(); ++k) map[static_cast<unsigned char>((*a)[k])] = (*b)[k];
  std::string out(text);
  for (char& c : out) c = map[static_cast<unsigned char>(c)];
  return out;
}

// Newlines keep their place between the lines: "ab\ncd" becomes "ba\ndc".
std::string reversed_lines(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    out.append(line.rbegin(), line.rend());
    if (end < text.size()) out.push_back('\n');
    start = end + 1;
  }
  return out;
}

}  // namespace

// The first byte picks the few names to compare, after the version is off: "lua5.4" is looked up
// as "lua". A name added here belongs in kOtherInterpreters too, because
// may_be_other_interpreter() is built from that list and could otherwise answer no for it.
std::optional<OtherInterpreter> other_interpreter(std::string_view program) {
  if (program.empty()) return std::nullopt;
  const std::string_view p = unversioned(program);
  switch (p[0]) {
    case 't':
      if (among(p, {"tclsh", "texlua"})) return OtherInterpreter{{"-e"}, false};
      return std::nullopt;
    case 'w':
      // With no code options, its program can only be a script or its input.
      return p == "wish"sv ? std::optional(OtherInterpreter{{}, false}) : std::nullopt;
    case 'j':
      if (p == "julia"sv) return OtherInterpreter{{"-e", "-E", "--eval", "--print"}, false};
      if (p == "jimsh"sv) return OtherInterpreter{{}, false};
      return std::nullopt;
    case 'e':
      if (p == "expect"sv) return OtherInterpreter{{"-c"}, false};
      if (among(p, {"elixir", "escript"})) return OtherInterpreter{{"-e", "--eval"}, false};
      if (p == "erl"sv) return OtherInterpreter{{"-eval"}, false};
      return std::nullopt;
    case 'l':
      return among(p, {"lua", "luajit"}) ? std::optional(OtherInterpreter{{"-e"}, false}) : std::nullopt;
    case 'R':
      return among(p, {"R", "Rscript"}) ? std::optional(OtherInterpreter{{"-e"}, false}) : std::nullopt;
    case 'p':
      // PowerShell runs any program its text names, as a shell does.
      if (among(p, {"pwsh", "powershell"})) {
        return OtherInterpreter{{}, true, true};
      }
      return std::nullopt;
    case 'g':
      if (p == "guile"sv) return OtherInterpreter{{"-c"}, false};
      if (p == "groovy"sv) return OtherInterpreter{{"-e"}, false};
      if (p == "gnuplot"sv) return OtherInterpreter{{"-e"}, false};
      return std::nullopt;
    case 'r':
      return p == "racket"sv ? std::optional(OtherInterpreter{{"-e", "--eval"}, false}) : std::nullopt;
    case 's':
      return among(p, {"sbcl", "scala"}) ? std::optional(OtherInterpreter{{"--eval", "-e"}, false}) : std::nullopt;
    case 'c':
      return p == "clisp"sv ? std::optional(OtherInterpreter{{"-x"}, false}) : std::nullopt;
    case 'o':
      if (p == "osascript"sv) return OtherInterpreter{{"-e"}, false};
      if (p == "ocaml"sv) return OtherInterpreter{{}, false};
      return std::nullopt;
    case 'd':
      // A subcommand and not an option; other_code() compares code options before it looks for an
      // operand, so "eval" is not taken for the script.
      return p == "deno"sv ? std::optional(OtherInterpreter{{"eval"}, false}) : std::nullopt;
    case 'b':
      return p == "bun"sv ? std::optional(OtherInterpreter{{"-e", "--eval"}, false}) : std::nullopt;
    default:
      return std::nullopt;
  }
}

// Reads the words in order up to the first operand or a name for the input. What follows belongs
// to the program being run and is not looked at.
OtherCode other_code(const OtherInterpreter& interpreter, const std::vector<std::string>& args) {
  if (interpreter.powershell) return powershell_code(args);
  OtherCode out;
  bool stdin_named = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    const auto option = std::find_if(interpreter.code_options.begin(), interpreter.code_options.end(),
                                     [&](std::string_view o) { return a == o; });
    if (option != interpreter.code_options.end()) {
      // A code option that ends the line has no text to add.
      if (k + 1 < args.size()) out.texts.emplace_back(args[++k]);
      continue;
    }
    if (a == "--"sv) continue;
    if (a == "-"sv || a == "/dev/stdin"sv) {
      stdin_named = true;
      break;
    }
    // The first operand is the script; the words after it are its own.
    if (!a.starts_with('-')) {
      // After a program text the operand is not recorded as a script, but the scan ends there all
      // the same.
      if (out.texts.empty()) out.script = k;
      break;
    }
  }
  // A bare "tclsh" reads its input; "tclsh a.tcl" does not, its script being word 0. "-" sets this
  // even when a text was given before it.
  out.from_input = stdin_named || (out.texts.empty() && !out.script);
  return out;
}

// Looks for bare substrings, so it leans towards yes: "execute" matches through "exec". The code
// is lowered first, which finds "Start-Process", and so the entries below must be in lower case.
bool may_call_out(std::string_view code) {
  std::string lowered(code);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered.find('`') != std::string::npos) return true;
  for (const std::string_view call : {"exec"sv, "system"sv, "popen"sv, "spawn"sv, "run("sv, "run `"sv, "run-program"sv, "shell"sv,
                                      "process"sv, "invoke-expression"sv, "start-process"sv, "open("sv,
                                      "open \"|"sv, "open |"sv, "pipeline("sv, "cmd("sv, "os.cmd"sv}) {
    if (lowered.find(call) != std::string::npos) return true;
  }
  return false;
}

bool database_client(std::string_view program) {
  return among(program, {"mysql", "mariadb", "psql", "pgcli", "mycli", "sqlite3", "sqlcmd", "sqlplus",
                         "clickhouse-client", "mongo", "mongosh", "redis-cli", "cqlsh", "isql", "usql", "influx",
                         "duckdb", "litecli", "trino", "presto", "snowsql", "vsql", "impala-shell", "beeline",
                         "spark-sql", "ysqlsh", "ycqlsh", "tsql", "mssql-cli", "sqlline", "isql-fb"});
}

// Says only that the text is changed, not that decoded() can work it out: base32 and uudecode pass
// here and get nothing there. A program added here must be put in kDecoders too, or may_decode()
// can turn it away first.
bool decodes(std::string_view program, const std::vector<std::string>& args) {
  if (among(program, {"base64", "base32", "basenc"})) {
    return has(args, {"--decode"}) || has_letter(args, 'd') || has_letter(args, 'D');
  }
  if (program == "xxd"sv) return has_letter(args, 'r') || has(args, {"-revert"});
  // With -d there is only a set to delete, which cuts_text() answers for.
  if (program == "tr"sv) return !has_letter(args, 'd') && operands(args).size() == 2;
  if (program == "openssl"sv) return has(args, {"-d"}) && has(args, {"base64", "enc", "-a", "-base64"});
  return among(program, {"rev", "uudecode"});
}

bool cuts_text(std::string_view program, const std::vector<std::string>& args) {
  if (program == "tr"sv) return args.size() == 2 && args[0] == "-d"sv;
  return program == "cut"sv && (has_letter(args, 'c') || has_letter(args, 'b'));
}

// Does not check for the option that asks for decoding, so decodes() or cuts_text() has to be
// asked first: "base64" without -d would be decoded here as well. Arguments outside the forms
// handled give nothing instead of a guess.
std::optional<std::string> decoded(std::string_view program, const std::vector<std::string>& args,
                                   std::string_view input) {
  if (program == "base64"sv) {
    // An operand is a file that would be read in place of `input`. The wrap width is named as a
    // value so that "-w 0" is not mistaken for one.
    if (!operands(args, {"-w", "--wrap"}).empty()) return std::nullopt;
    return base64_decoded(input);
  }
  if (program == "basenc"sv) {
    if (!has(args, {"--base64"}) || !operands(args).empty()) return std::nullopt;
    return base64_decoded(input);
  }
  if (program == "openssl"sv) {
    if (std::optional<std::string> plain = openssl_decrypted(args, input)) return plain;
    // Plain base64 is assumed only if each word is in this list; a cipher name or a file option
    // could mean other output, so it gives nothing.
    for (const std::string& a : args) {
      if (!among(a, {"base64", "enc", "-d", "-a", "-A", "-base64"})) return std::nullopt;
    }
    return base64_decoded(input);
  }
  if (program == "xxd"sv) {
    // Without a plain option xxd -r expects a dump with offsets and a text column, which
    // hex_decoded() cannot read.
    if (!has_letter(args, 'p') && !has(args, {"-plain", "-ps", "-postscript"})) return std::nullopt;
    if (!operands(args).empty()) return std::nullopt;
    return hex_decoded(input);
  }
  if (program == "tr"sv && args.size() == 2 && args[0] == "-d"sv) return deleted(args[1], input);
  if (program == "cut"sv) return cut_out(args, input);
  if (program == "tr"sv) {
    const std::vector<std::string_view> sets = operands(args);
    // Any further word, such as the -s of "tr -s a b", changes what tr does, so only two bare sets
    // are translated.
    if (sets.size() != 2 || args.size() != 2) return std::nullopt;
    return translated(sets[0], sets[1], input);
  }
  if (program == "rev"sv) {
    if (!args.empty()) return std::nullopt;
    return reversed_lines(input);
  }
  return std::nullopt;
}

}  // namespace orv_guard::detail
