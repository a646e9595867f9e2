/*
 * Turns the raw stdout and stderr of one command into the tagged text block sent to a model, with
 * a digest, a character count and masking counts. `run` drives it: both streams are decoded,
 * stripped of terminal controls and masked, then cut to a shared byte budget, and only then are
 * tags escaped and notes added. Masking precedes cutting, so a cut cannot split a secret before
 * the masker has seen it. The counts map is shared by both streams and goes back to zeros when the
 * output is withheld.
 */
#include "orv_api/ai/agent/output.hpp"

#include <fmt/format.h>

#include <vector>

#include "orv_ai/context.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::ai::agent::output {
namespace {

using orv_ai::Lang;

bool korean(const Lang& lang) { return lang.tag() == Lang::Tag::Ko; }

// Kept as it is: printable ASCII, tab, line feed and carriage return.
bool plain(unsigned char b) { return (b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r'; }

// The text is valid UTF-8. Runs of plain bytes are copied whole: a long
// output is mostly such runs, and code point by code point it cost more than
// the rest of the shaping.
std::string drop_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i;
    while (j < n && plain(static_cast<unsigned char>(text[j]))) ++j;
    out.append(text, i, j - i);
    if (j >= n) break;
    i = j;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == 0x1B) {
      if (i + 1 >= n) break;
      std::size_t len = 0;
      // The character after ESC is decoded whole, so a multi-byte one goes together with the ESC.
      // For `ESC[31mred` the kind is `[`, the loop below eats `31m`, and `red` stays.
      const char32_t kind = orv_core::utf8::decode_at(text, i + 1, len);
      i += 1 + len;
      if (kind == U']') {
        // An operating-system command ends at BEL or ESC backslash.
        for (; i < n; ++i) {
          if (text[i] == '\x07') {
            ++i;
            break;
          }
          if (text[i] == '\x1B' && i + 1 < n && text[i + 1] == '\\') {
            i += 2;
            break;
          }
        }
      } else if (kind == U'[') {
        // No byte of a longer character is a final one (0x40 to 0x7E).
        while (i < n && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
        // A sequence cut off by the end of the text has no final byte; `i` then already equals
        // `n`.
        if (i < n) ++i;
      }
      continue;
    }
    if (b < 0x80) {
      ++i;  // another control character
      continue;
    }
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(text, i, len);
    // Code points 0x80 to 0x9F are the C1 controls: they are skipped but not copied.
    if (c >= 0xA0) orv_core::utf8::append(out, c);
    i += len;
  }
  return out;
}

// Each line keeps what its last carriage return left on the screen.
std::string resolve_rewrites(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    const std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    std::string_view kept;
    std::size_t seg = 0;
    for (;;) {
      const std::size_t cr = line.find('\r', seg);
      const std::string_view piece = line.substr(seg, cr == std::string_view::npos ? std::string_view::npos : cr - seg);
      // An empty piece does not replace what was kept, so a trailing carriage return does not wipe
      // the line: `10%\r50%\r` gives `50%`.
      if (!piece.empty()) kept = piece;
      if (cr == std::string_view::npos) break;
      seg = cr + 1;
    }
    out.append(kept);
    if (lf == std::string_view::npos) break;
    out += '\n';
    start = lf + 1;
  }
  return out;
}

// Nothing when the masking gave up on the text: none of it may be sent.
std::optional<std::string> prepare_stream(std::string_view bytes, const orv_ai::redact::Options& options,
                                          std::map<std::string, std::size_t>& counts) {
  // One NUL byte is enough to treat the stream as binary. The placeholder gives only its size and
  // adds nothing to the counts.
  if (bytes.find('\0') != std::string_view::npos) return fmt::format("[binary {} bytes, not sent]", bytes.size());
  std::string text = orv_core::utf8::lossy(bytes);
  // A carriage return before a line feed goes.
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0;;) {
    const std::size_t crlf = text.find("\r\n", i);
    if (crlf == std::string::npos) {
      joined.append(text, i);
      break;
    }
    joined.append(text, i, crlf - i);
    // Resuming on the line feed, not after it, keeps it in the next piece: `a\r\nb` becomes
    // `a\nb`.
    i = crlf + 1;
  }
  // Controls go first, so a piece made only of escape sequences counts as empty when rewrites are
  // resolved: `done\rESC[K` still shows `done`. The masker then sees values without escapes inside
  // them.
  const std::string shown = resolve_rewrites(drop_controls(joined));
  auto masked = orv_ai::redact::redact(shown, options);
  if (masked.gave_up) return std::nullopt;
  for (const auto& [rule, n] : masked.counts()) counts[std::string(orv_ai::redact::rule_name(rule))] += n;
  return std::move(masked.text);
}

// Every "<tool_output" and "</tool_output", in any letter case, loses its "<".
std::string escape_tags(std::string_view text) {
  static constexpr std::string_view kName = "tool_output";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') {
      // The name starts one byte after `<`, or two bytes after it when a slash follows.
      const std::size_t name_at = i + 1 < text.size() && text[i + 1] == '/' ? i + 2 : i + 1;
      // The length test comes first and stops the loop below from reading past the end of the
      // text.
      bool tag = name_at + kName.size() <= text.size();
      for (std::size_t k = 0; tag && k < kName.size(); ++k) {
        char c = text[name_at + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        tag = c == kName[k];
      }
      if (tag) {
        // Only the `<` is replaced; the following passes copy the rest, so `</tool_output>`
        // becomes `&lt;/tool_output>`.
        out += "&lt;";
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Rules that never fire still get a zero entry. The loop needs the enumerators to be contiguous
// from 0 with `Mail` as the last.
std::map<std::string, std::size_t> zero_counts() {
  std::map<std::string, std::size_t> out;
  for (int r = 0; r <= static_cast<int>(orv_ai::redact::Rule::Mail); ++r) {
    out[std::string(orv_ai::redact::rule_name(static_cast<orv_ai::redact::Rule>(r)))] = 0;
  }
  return out;
}

// A missing exit code is written as `exit=""`, which keeps it apart from a real `exit="0"`.
std::string open_tag(std::string_view id, const Meta& meta, std::string_view signal, bool truncated, std::size_t redacted) {
  return fmt::format("<tool_output id=\"{}\" server=\"{}\" exit=\"{}\" signal=\"{}\" truncated=\"{}\" redacted=\"{}\" ms=\"{}\">\n",
                     id, escape_attr(meta.server), meta.exit_code ? std::to_string(*meta.exit_code) : std::string(),
                     escape_attr(signal), truncated ? "true" : "false", redacted, meta.duration_ms);
}

// Headings and escaping come after the cut, so the budget bounds the stream text and not the
// finished body.
void add_stream(std::string& body, std::string_view heading, const std::string& text) {
  if (text.empty()) return;
  body += heading;
  body += escape_tags(text);
  if (!text.ends_with('\n')) body += '\n';
}

struct Body {
  std::string text;
  bool truncated = false;
};

// The body before its notes; nothing when the masking gave up.
std::optional<Body> shape(std::string_view out, std::string_view err, const Meta& meta, std::size_t budget,
                          const orv_ai::redact::Options& options, std::map<std::string, std::size_t>& counts) {
  auto shown_out = prepare_stream(out, options, counts);
  if (!shown_out) return std::nullopt;
  auto shown_err = prepare_stream(err, options, counts);
  if (!shown_err) return std::nullopt;
  Body body;
  // A zero or tiny budget is raised to 256 bytes, so that some output remains around the cut
  // marker.
  const std::size_t b = std::max<std::size_t>(budget, 256);
  const std::size_t n = shown_out->size();
  const std::size_t e = shown_err->size();
  if (n + e > b) {
    // Stderr gets what stdout leaves over, but at least a quarter of the budget if it needs that
    // much. With b = 1000, n = 900 and e = 400, stderr keeps 250 and stdout 750; with n = 300 and
    // e = 900, stdout stays whole and stderr keeps 700. The test `n <= b` prevents an unsigned
    // underflow.
    const std::size_t err_keep = std::min(e, std::max(n <= b ? b - n : 0, b / 4));
    const std::size_t out_keep = std::min(n, b - err_keep);
    auto [cut_out, out_cut] = cut_in(*shown_out, out_keep, options.lang);
    auto [cut_err, err_cut] = cut_in(*shown_err, err_keep, options.lang);
    *shown_out = std::move(cut_out);
    *shown_err = std::move(cut_err);
    body.truncated = out_cut || err_cut;
  }
  // An error line stands in for the "(no output)" line; any output read before the error is still
  // added below.
  if (meta.error) {
    body.text += fmt::format("[error] {}\n", *meta.error);
  } else if (shown_out->empty() && shown_err->empty()) {
    body.text += "(no output)\n";
  }
  add_stream(body.text, "[stdout]\n", *shown_out);
  add_stream(body.text, "[stderr]\n", *shown_err);
  return body;
}

}  // namespace

// The replacement is one byte for one byte, so `a"b>` becomes `a_b_` and cannot close the
// attribute or the tag.
std::string escape_attr(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '<' || c == '>' || c == '"' || c == '\n') c = '_';
  }
  return out;
}

// Keeps the start and the end of the text around a marker that says how much is gone. Whole lines
// are kept if at least one fits its share; otherwise the text is cut inside a line, between
// characters. The marker itself is not charged to the budget.
std::pair<std::string, bool> cut_in(std::string_view text, std::size_t budget, const Lang& lang) {
  const std::size_t len = text.size();
  if (budget >= len) return {std::string(text), false};
  const std::size_t head_budget = budget * 4 / 10;
  // The tail takes the larger share and the rounding rest: a budget of 99 gives 39 and 60.
  const std::size_t tail_budget = budget - head_budget;

  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < len;) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? len : lf + 1;
    // Each line keeps its line feed, so summed line sizes are also byte offsets into the text.
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  std::size_t head_n = 0;
  std::size_t head_bytes = 0;
  while (head_n < lines.size() && head_bytes + lines[head_n].size() <= head_budget) head_bytes += lines[head_n++].size();
  std::size_t tail_n = 0;
  std::size_t tail_bytes = 0;
  // Counting `head_n` in the condition stops a line from being taken at both ends.
  while (head_n + tail_n < lines.size() && tail_bytes + lines[lines.size() - 1 - tail_n].size() <= tail_budget) {
    tail_bytes += lines[lines.size() - 1 - tail_n++].size();
  }
  if (head_n + tail_n > 0) {
    std::string out(text.substr(0, head_bytes));
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    // At least one line is missing here, because the kept bytes fit a budget that is smaller than
    // the text.
    const std::size_t omitted_lines = lines.size() - head_n - tail_n;
    const std::size_t omitted_bytes = len - head_bytes - tail_bytes;
    out += korean(lang) ? fmt::format("[… {}줄({}바이트) 생략 …]\n", omitted_lines, omitted_bytes)
                        : fmt::format("[… {} lines ({} bytes) omitted …]\n", omitted_lines, omitted_bytes);
    out.append(text.substr(len - tail_bytes));
    return {std::move(out), true};
  }
  auto boundary = [&](std::size_t at) {
    // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character.
    return at >= len || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
  };
  // The head end moves back and the tail start moves forward, so neither exceeds its share. For 30
  // bytes of three-byte characters and a budget of 10, the head shrinks from 4 to 3, the tail
  // starts at 24, and 21 bytes are omitted.
  std::size_t head_end = std::min(len, head_budget);
  while (head_end > 0 && !boundary(head_end)) --head_end;
  std::size_t tail_start = len - std::min(len, tail_budget);
  while (tail_start < len && !boundary(tail_start)) ++tail_start;
  const std::size_t omitted = tail_start > head_end ? tail_start - head_end : 0;
  std::string out(text.substr(0, head_end));
  out += '\n';
  out += korean(lang) ? fmt::format("[… {}바이트 생략 …]", omitted) : fmt::format("[… {} bytes omitted …]", omitted);
  out += '\n';
  out.append(text.substr(tail_start));
  return {std::move(out), true};
}

Sent run(std::string_view out, std::string_view err, const Meta& meta, std::size_t budget,
         const orv_ai::redact::Options& options, std::string_view envelope_id) {
  const Lang& lang = options.lang;
  Sent sent;
  sent.counts = zero_counts();
  std::optional<Body> body;
  // Any fault while shaping, the masking's own included, withholds the output.
  try {
    body = shape(out, err, meta, budget, options, sent.counts);
  } catch (...) {
    body.reset();
  }
  if (!body) {
    // The first stream may have been counted before the second failed; those counts describe text
    // that is not sent.
    sent.counts = zero_counts();
    sent.withheld = true;
    sent.text = open_tag(envelope_id, meta, "", false, 0);
    sent.text += korean(lang) ? "[가림 실패로 출력을 보내지 않았습니다]\n" : "[output not sent because redaction failed]\n";
  } else {
    // The notes are added after shaping, so they are neither cut nor masked.
    if (meta.capture_truncated) body->text += "[note] more output than the capture limit was read and dropped\n";
    if (meta.timed_out) body->text += "[note] the command timed out and the connection was closed\n";
    if (meta.cancelled) body->text += "[note] the user stopped the command\n";
    if (meta.may_continue) body->text += "[note] the command was stopped on this side but may still be running on the server\n";
    std::size_t masked = 0;
    for (const auto& [rule, count] : sent.counts) masked += count;
    if (masked > 0) {
      body->text += fmt::format("[note] {} secret-looking values were hidden as {}; do not guess them\n", masked,
                                korean(lang) ? "[가림:…]" : "[redacted:…]");
    }
    sent.truncated = body->truncated;
    sent.vault_hit = sent.counts["vault"] > 0;
    sent.text = open_tag(envelope_id, meta, meta.signal.value_or(""), sent.truncated, masked) + body->text;
  }
  sent.text += "</tool_output>";
  // The digest and the character count cover the complete block, closing tag included, so nothing
  // may be appended after this.
  sent.sha256 = orv_ai::context::sha256_hex(sent.text);
  sent.chars = orv_core::utf8::count_chars(sent.text);
  return sent;
}

}  // namespace orv_api::ai::agent::output
