// Texts that programs other than a shell hand to a runner. Interpreters
// whose programs the check has no reader for (Tcl, Julia, Lua, R,
// PowerShell and their kin); decoders, whose output is not in the line as
// it will be read unless decoded here; and the database clients that read
// what a decoder made of their input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_guard::detail {

// An interpreter the check does not read: the options by which it takes
// its program on the command line ("-e", "--eval", ...), and whether its
// program names other programs to run as a shell's does.
struct OtherInterpreter {
  std::vector<std::string_view> code_options;
  bool runs_commands = false;
  bool powershell = false;  // its arguments are read by powershell_code()
};
std::optional<OtherInterpreter> other_interpreter(std::string_view program);

// A program's name without the version that ends it: "lua5.4", "julia-1.9",
// "guile3.0". A name of nothing but a version stays whole.
constexpr std::string_view unversioned(std::string_view program) {
  std::size_t end = program.size();
  while (end > 0 && ((program[end - 1] >= '0' && program[end - 1] <= '9') || program[end - 1] == '.' ||
                     program[end - 1] == '-')) {
    --end;
  }
  return end == 0 ? program : program.substr(0, end);
}

// The interpreters other_interpreter() knows, their versions taken off.
inline constexpr std::array<std::string_view, 26> kOtherInterpreters = {
    "tclsh",  "texlua", "wish",  "julia",   "jimsh",  "expect",     "elixir", "escript", "erl",
    "lua",    "luajit", "R",     "Rscript", "pwsh",   "powershell", "guile",  "groovy",  "gnuplot",
    "racket", "sbcl",   "scala", "clisp",   "osascript", "ocaml",   "deno",   "bun"};

// For each byte, the lengths of those names it begins, a bit a length, and
// the lengths of those it ends.
struct InterpreterEnds {
  std::array<std::uint16_t, 256> first{};
  std::array<std::uint16_t, 256> last{};
};
inline constexpr InterpreterEnds kOtherInterpreterEnds = [] {
  InterpreterEnds ends;
  for (const std::string_view name : kOtherInterpreters) {
    if (name.size() >= 16) throw "a name is too long for a bit of its length";
    const auto length = static_cast<std::uint16_t>(1u << name.size());
    ends.first[static_cast<unsigned char>(name.front())] |= length;
    ends.last[static_cast<unsigned char>(name.back())] |= length;
  }
  return ends;
}();

// Whether a program may be one other_interpreter() knows, on the length and
// the first and last bytes of its name without its version: asked of nearly
// every program, which one test of the bits passes over.
inline bool may_be_other_interpreter(std::string_view program) {
  const std::string_view name = unversioned(program);
  if (name.empty() || name.size() >= 16) return false;
  const unsigned both = kOtherInterpreterEnds.first[static_cast<unsigned char>(name.front())] &
                        kOtherInterpreterEnds.last[static_cast<unsigned char>(name.back())];
  return (both >> name.size() & 1u) != 0;
}

// The program texts among an interpreter's arguments, the script it runs
// (its first operand), and whether it reads its program from its input:
// no program option, no script, or "-" or /dev/stdin for one.
struct OtherCode {
  std::vector<std::string> texts;
  std::optional<std::size_t> script;
  bool from_input = false;
  bool unknown = false;  // a program text given in a form not read here
};
OtherCode other_code(const OtherInterpreter& interpreter, const std::vector<std::string>& args);

// A program text may call out to a program or a shell: it names a call that
// runs one (exec, system, popen, spawn, run, a command in backticks, ...).
bool may_call_out(std::string_view code);

// A database client: what it reads are statements.
bool database_client(std::string_view program);

// The command turns its input into text the line does not hold as written:
// base64 -d and its kin, xxd -r, tr between two sets, rev, uudecode.
bool decodes(std::string_view program, const std::vector<std::string>& args);

// The programs decodes() knows.
inline constexpr std::array<std::string_view, 8> kDecoders = {"base64", "base32",  "basenc", "xxd",
                                                              "tr",     "openssl", "rev",    "uudecode"};

// For each length, a bit for the first letter of each decoder of that length.
inline constexpr std::array<std::uint32_t, 16> kDecoderInitials = [] {
  std::array<std::uint32_t, 16> table{};
  for (const std::string_view name : kDecoders) table[name.size()] |= 1u << (name.front() - 'a');
  return table;
}();

// Whether a program may be one decodes() knows, on its length and first
// letter: asked of every command the line hands on, nearly all of which one
// test of the bits passes over.
inline bool may_decode(std::string_view program) {
  if (program.empty() || program.size() >= kDecoderInitials.size()) return false;
  const unsigned letter = static_cast<unsigned char>(program.front()) - unsigned{'a'};
  return letter < 26 && (kDecoderInitials[program.size()] >> letter & 1u) != 0;
}

// The command keeps only parts of its input: tr -d SET, cut -c LIST (or
// -b). A file so cut holds nothing more hidden than the file itself; a
// literal so cut reads otherwise than as written.
bool cuts_text(std::string_view program, const std::vector<std::string>& args);

// What a decoder or a cutter prints, fed `input`, where the check can work
// it out (base64, hex, tr's sets of letters and ranges, cut's character
// positions, rev); nothing otherwise.
std::optional<std::string> decoded(std::string_view program, const std::vector<std::string>& args,
                                   std::string_view input);

}  // namespace orv_guard::detail
