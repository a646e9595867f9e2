/*
 * Finds where a PowerShell command line takes its code from: text in the words, a script, or the
 * input. powershell_code walks the words from the left, stepping over options and their values,
 * and returns at the first one that settles the source, as what follows belongs to that code.
 */
#include "powershell_arguments.hpp"

#include <optional>

#include "orv_core/ascii.hpp"

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;
using orv_core::ascii::lowered;

// A parameter written as a prefix of its name, as PowerShell takes it.
bool names(std::string_view written, std::string_view name, std::size_t shortest) {
  // `shortest` keeps a short prefix from being taken for the wrong parameter: "encoded" still
  // means the command, and "encodeda", eight letters, the arguments.
  return written.size() >= shortest && name.starts_with(written);
}

// -EncodedCommand's text: base64 of UTF-16LE.
std::optional<std::string> encoded_text(std::string_view b64) {
  const std::optional<std::string> bytes = decoded("base64", {"-d"}, b64);
  if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t k = 0; k < bytes->size(); k += 2) {
    // The low byte comes first: the bytes 6C 00 give 0x6C, the letter l.
    const unsigned unit = static_cast<unsigned char>((*bytes)[k]) | static_cast<unsigned char>((*bytes)[k + 1]) << 8;
    // ASCII alone: a command's words are; anything else is not read.
    if (unit == 0 || unit >= 0x80) return std::nullopt;
    out.push_back(static_cast<char>(unit));
  }
  return out;
}

}  // namespace

OtherCode powershell_code(const std::vector<std::string>& args) {
  OtherCode out;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    if (a == "-"sv) {
      out.from_input = true;
      return out;
    }
    if (a.size() < 2 || a[0] != '-') {
      // An index into `args`, not the name itself, so the caller can find the script's own words
      // after it.
      out.script = k;  // -File's place, its words after it
      return out;
    }
    const std::string name = lowered(a.substr(1, a.find(':') == std::string_view::npos ? a.npos : a.find(':') - 1));
    if (name == "c"sv || names(name, "command", 3) || names(name, "commandwithargs", 8) || name == "cwa"sv) {
      // The rest of the line is the command; "-" reads it from the input.
      if (k + 1 < args.size() && args[k + 1] == "-"sv) {
        out.from_input = true;
        return out;
      }
      std::string text;
      for (std::size_t j = k + 1; j < args.size(); ++j) {
        // The words are joined by single spaces: "echo" and "hi" become "echo hi".
        if (!text.empty()) text.push_back(' ');
        text += args[j];
      }
      if (!text.empty()) out.texts.push_back(std::move(text));
      return out;
    }
    if (name == "f"sv || names(name, "file", 2)) {
      if (k + 1 < args.size()) {
        if (args[k + 1] == "-"sv) {
          out.from_input = true;
        } else {
          out.script = k + 1;
        }
      }
      return out;
    }
    if (name == "e"sv || name == "ec"sv || names(name, "encodedcommand", 2)) {
      if (k + 1 < args.size()) {
        if (std::optional<std::string> text = encoded_text(args[k + 1])) {
          out.texts.push_back(std::move(*text));
        } else {
          // Code was given but could not be read, which is kept apart from no code at all.
          out.unknown = true;
        }
      }
      return out;
    }
    // The options that take a value.
    if (name == "ep"sv || name == "ex"sv || names(name, "executionpolicy", 3) || name == "w"sv ||
        names(name, "windowstyle", 2) || names(name, "inputformat", 3) || name == "if"sv || name == "o"sv ||
        name == "of"sv || names(name, "outputformat", 2) || names(name, "configurationname", 4) ||
        name == "wd"sv || names(name, "workingdirectory", 2) || names(name, "settingsfile", 2) ||
        names(name, "custompipename", 2) || name == "ea"sv || names(name, "encodedarguments", 8)) {
      // Without this step the "Bypass" of "-ep Bypass" would be taken for the script.
      ++k;
    }
  }
  // No word named any code, so the input supplies it.
  out.from_input = true;
  return out;
}

}  // namespace orv_guard::detail
