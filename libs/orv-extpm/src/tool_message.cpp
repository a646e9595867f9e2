/*
 * Reduces a tool's raw stderr to one short line fit to show, with secrets masked. `cleaned` drives
 * the passes in a fixed order: repair the UTF-8, strip control characters, mask the caller's
 * secrets, then values after telling names, then long token-like runs. Only then does it pick the
 * first line that isn't runtime noise, so masking has covered the whole text before a line is
 * chosen. The passes work in wiped text buffers and clear the ones they replace.
 */
#include "orv_extpm/tool_message.hpp"

#include <algorithm>

#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "orv_core/wiped_json.hpp"

namespace orv_extpm::tool_message {
namespace {

using orv_core::wiped::Text;

// One character but three bytes in UTF-8, the step `replace_all` takes to get past a mark it has
// just put in.
constexpr std::string_view kCut = "\u2026";
constexpr std::size_t kMinSecret = 3;
constexpr std::size_t kMinToken = 32;

// Drops CSI and other escape sequences; every other control character but the
// line break becomes a space.
Text without_controls(std::string_view in) {
  Text out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == 0x1B) {
      // `ESC [` runs up to its first byte in 0x40 to 0x7E, which the outer loop's `++i` then
      // skips: `ESC[31mred` leaves `red`. Otherwise the escape goes with the one byte after it.
      if (i + 1 < in.size() && in[i + 1] == '[') {
        i += 2;
        while (i < in.size() && !(in[i] >= 0x40 && in[i] <= 0x7E)) ++i;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '\n') {
      out.push_back('\n');
    } else if (c < 0x20 || c == 0x7F) {
      out.push_back(' ');
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void replace_all(Text& text, std::string_view needle) {
  // Very short needles would hit ordinary text, and `find` would match an empty one at each
  // position, so the loop would keep inserting marks.
  if (needle.size() < kMinSecret) return;
  for (std::size_t at = text.find(needle); at != Text::npos; at = text.find(needle, at + kCut.size()))
    text.replace(at, needle.size(), kCut);
}

bool token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=' || c == '_' || c == '-';
}

void mask_tokens(Text& text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!token_char(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    bool letter = false, digit = false;
    for (; end < text.size() && token_char(text[end]); ++end) {
      digit = digit || (text[end] >= '0' && text[end] <= '9');
      letter = letter || ((text[end] | 0x20) >= 'a' && (text[end] | 0x20) <= 'z');
    }
    // The run needs both the length and the mix: 40 hex digits with a letter among them go, a long
    // plain word or a long number stays.
    if (end - i >= kMinToken && letter && digit) {
      out.append(kCut);
    } else {
      out.append(text, i, end - i);
    }
    i = end;
  }
  orv_core::wiped::wipe(text);
  text = std::move(out);
}

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Whether a name written before "=" says its value is a secret.
bool secret_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
  // Matched anywhere in the name, so `BW_SESSION` is caught by `session`, and `monkey` by `key` as
  // well.
  for (std::string_view word : {"token", "session", "password", "passwd", "secret", "key"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// The value of "token=…", "BW_SESSION=…", "api_key='…'" and the like, short
// as it may be: up to the next space or separator, or within its quotes.
void mask_assignments(Text& text) {
  Text out;
  out.reserve(text.size());
  // Start of the name now being read. The name is copied out before its `=` is reached, so only
  // the value is replaced: `token=abc def` becomes `token=… def`.
  std::size_t name_start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!name_char(c)) {
      if (c == '=' && i > name_start && secret_name(std::string_view(text).substr(name_start, i - name_start))) {
        out.push_back('=');
        std::size_t end = i + 1;
        if (end < text.size() && (text[end] == '"' || text[end] == '\'')) {
          const char quote = text[end];
          const std::size_t close = text.find(quote, end + 1);
          // With no closing quote the value is taken to run to the end of the text, line breaks
          // included.
          const std::size_t stop = close == Text::npos ? text.size() : close + 1;
          out.push_back(quote);
          out.append(kCut);
          if (close != Text::npos) out.push_back(quote);
          end = stop;
        } else {
          while (end < text.size() && text[end] != ' ' && text[end] != '\n' && text[end] != ',' && text[end] != ';') ++end;
          if (end > i + 1) out.append(kCut);
        }
        i = end;
        name_start = i;
        continue;
      }
      out.push_back(c);
      name_start = ++i;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  orv_core::wiped::wipe(text);
  text = std::move(out);
}

// Lines about the runtime or the tool's own first start, not about the failure.
bool runtime_noise(std::string_view line) {
  return line.starts_with("(node:") || line.find("DeprecationWarning") != std::string_view::npos ||
         line.starts_with("(Use `node") || line.ends_with("; creating it instead.");
}

}  // namespace

std::string cleaned(std::string_view stderr_bytes, std::span<const std::string_view> secrets) {
  Text valid;
  {
    std::string lossy = orv_core::utf8::lossy(stderr_bytes);
    valid.assign(lossy);
    orv_core::wiped::wipe(lossy.data(), lossy.size());
  }
  // Comes before the search for secrets, since a colour code in the middle of a secret would keep
  // it from matching.
  Text text = without_controls(valid);
  orv_core::wiped::wipe(valid);
  // Longest first, so a secret that holds a shorter one goes whole.
  std::vector<std::string_view> ordered(secrets.begin(), secrets.end());
  std::ranges::sort(ordered, [](auto a, auto b) { return a.size() > b.size(); });
  for (const auto secret : ordered) replace_all(text, secret);
  // Runs before the token pass because `=` is a token character: a long `token=…` run would
  // otherwise be masked whole, name included.
  mask_assignments(text);
  mask_tokens(text);

  std::string_view line;
  for (std::string_view rest = text; !rest.empty();) {
    const auto end = rest.find('\n');
    const std::string_view candidate = orv_core::ascii::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!candidate.empty() && !runtime_noise(candidate)) {
      line = candidate;
      break;
    }
  }
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t len = 1;
    orv_core::utf8::decode_at(line, i, len);
    const bool space = line[i] == ' ';
    if (space && !out.empty() && out.back() == ' ') {
      i += len;
      continue;
    }
    // Reached only when another character is waiting, so a line of exactly `kMaxChars` gets no
    // mark. Decoded characters are counted, not bytes.
    if (chars == kMaxChars) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out.append(kCut);
      break;
    }
    out.append(line.substr(i, len));
    ++chars;
    i += len;
  }
  // `line` points into `text`, so the wipe has to wait until the output is built.
  orv_core::wiped::wipe(text);
  return out;
}

}  // namespace orv_extpm::tool_message
