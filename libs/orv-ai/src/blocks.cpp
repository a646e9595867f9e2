/*
 * Finds fenced code blocks in a model's Markdown answer and turns each into a numbered command
 * block. The text is walked line by line with at most one fence open; lines inside it are
 * collected as views into the caller's text and copied when the block is built. Building a block
 * also drops trailing empty lines and notes whether the text holds a redaction placeholder. A
 * fence still open at the end yields a block only if the caller asks for it.
 */
#include "orv_ai/blocks.hpp"

#include <optional>

#include "orv_core/utf8.hpp"

namespace orv_ai::blocks {
namespace {

struct Fence {
  char ch = '`';
  std::size_t run = 0;  // length of the run of fence characters
  std::string_view rest;  // the line after the run
};

// A run of at least three backticks or tildes after at most three spaces.
std::optional<Fence> fence_of(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && i < 4 && line[i] == ' ') ++i;
  // The loop counts up to four spaces, so i > 3 means an indent too deep for a fence.
  if (i > 3 || i >= line.size() || (line[i] != '`' && line[i] != '~')) return std::nullopt;
  const char ch = line[i];
  std::size_t j = i;
  while (j < line.size() && line[j] == ch) ++j;
  if (j - i < 3) return std::nullopt;
  return Fence{ch, j - i, line.substr(j)};
}

// The text up to its first White_Space character.
std::string_view first_word(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    if (orv_core::utf8::is_white_space(orv_core::utf8::decode_at(text, i, len))) {
      return text.substr(0, i);
    }
    i += len;
  }
  return text;
}

}  // namespace

orv_core::Json CommandBlock::to_json() const {
  orv_core::Json out = orv_core::Json::object();
  out["index"] = index;
  out["lang"] = lang;
  out["text"] = text;
  out["lines"] = lines;
  out["hasRedactionMark"] = has_redaction_mark;
  return out;
}

// Trailing empty lines are dropped before joining, so {"ls", "", ""} gives the text "ls" and a
// line count of 1. A line holding only spaces is not empty and stays.
CommandBlock make(std::size_t index, std::string lang, const std::vector<std::string_view>& lines) {
  std::size_t kept = lines.size();
  while (kept > 0 && lines[kept - 1].empty()) --kept;
  CommandBlock block;
  block.index = index;
  block.lang = std::move(lang);
  for (std::size_t i = 0; i < kept; ++i) {
    if (i > 0) block.text += '\n';
    block.text += lines[i];
  }
  block.lines = kept;
  block.has_redaction_mark = has_redaction_mark(block.text);
  return block;
}

std::vector<CommandBlock> extract(std::string_view text, bool keep_open) {
  std::vector<CommandBlock> out;
  std::optional<Fence> open;
  std::string lang;
  std::vector<std::string_view> content;
  std::size_t from = 0;
  while (true) {
    const std::size_t nl = text.find('\n', from);
    std::string_view line =
        text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (!open) {
      if (auto f = fence_of(line)) {
        const std::string_view info = orv_core::utf8::trim_white_space(f->rest);
        // An info string with a backtick rules out a backtick fence, so the single line "```ls```"
        // opens nothing and does not swallow the text after it. Tilde fences have no such limit.
        if (f->ch == '~' || info.find('`') == std::string_view::npos) {
          open = f;
          lang = std::string(first_word(info));
          content.clear();
        }
      }
    } else {
      const auto f = fence_of(line);
      // A closing fence needs the same character, at least the opening length and nothing but
      // white space after it. A block opened with four backticks can therefore contain a line of
      // three as content.
      if (f && f->ch == open->ch && f->run >= open->run &&
          orv_core::utf8::trim_white_space(f->rest).empty()) {
        out.push_back(make(out.size(), std::move(lang), content));
        open.reset();
      } else {
        content.push_back(line);
      }
    }
    // The break comes after the line was handled, so a closing fence without a final newline still
    // counts.
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  if (open && keep_open) out.push_back(make(out.size(), std::move(lang), content));
  return out;
}

bool has_redaction_mark(std::string_view text) {
  if (text.find("[가림:") != std::string_view::npos ||
      text.find("[redacted:") != std::string_view::npos) {
    return true;
  }
  // These prefixes count only when digits and a closing bracket follow: "[IP-12]" matches, "[IP-]"
  // and "[IP-x]" do not. After a miss the search resumes one byte further on.
  for (std::string_view prefix : {"[IP-", "[서버-", "[메일-", "[server-", "[mail-"}) {
    for (std::size_t at = text.find(prefix); at != std::string_view::npos;
         at = text.find(prefix, at + 1)) {
      std::size_t i = at + prefix.size();
      const std::size_t digits = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      if (i > digits && i < text.size() && text[i] == ']') return true;
    }
  }
  return false;
}

}  // namespace orv_ai::blocks
