/*
 * Supplies the building blocks of an AI context preview: the text names of purposes, a few small
 * checks, a bounded reader for a local text file, and the conversion of a stored preview to JSON.
 * Purpose names are looked up in both directions through one table, so what is printed can be
 * parsed back. The reader yields a display name with UTF-8 text, or an error that says which check
 * failed. The JSON conversion first turns the byte offsets of the redacted spans into UTF-16
 * offsets, then tallies the spans by rule and copies out the rest.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "orv_ai/netrules.hpp"
#include "orv_ai/redact.hpp"
#include "orv_api/ai/preview.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::ai::preview {

using orv_ai::AiError;
using orv_ai::ErrorCode;
using orv_ai::prompt::Purpose;
using orv_core::Json;

namespace {

// 200 KiB in bytes: a file of exactly 204800 bytes is accepted, one of 204801 is refused.
constexpr std::size_t kMaxFile = 204800;
constexpr std::size_t kNulWindow = 8192;

constexpr std::array<std::pair<std::string_view, Purpose>, 6> kPurposes = {{
    {"chat", Purpose::Chat},
    {"generate", Purpose::Generate},
    {"explain", Purpose::Explain},
    {"errorExplain", Purpose::ErrorExplain},
    {"summarize", Purpose::Summarize},
    {"batchSummary", Purpose::BatchSummary},
}};

// Closes its descriptor when it goes out of scope, which covers each early return in
// read_local_text. Copying is disabled because two owners would close the same number twice; a
// negative value from a failed open is left alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string_view purpose_name(Purpose purpose) {
  for (const auto& [name, p] : kPurposes) {
    if (p == purpose) return name;
  }
  // A value outside the table still gets a name here, whereas parse_purpose answers an unknown
  // name with nullopt.
  return "chat";
}

std::optional<Purpose> parse_purpose(std::string_view name) {
  for (const auto& [n, p] : kPurposes) {
    if (n == name) return p;
  }
  return std::nullopt;
}

std::size_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  // The text after the last newline counts as a line even when it is empty, so "a\nb" and "a\n"
  // both give 2.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

std::vector<std::string> notice_codes(bool vault_checked) {
  if (vault_checked) return {};
  return {"vault_locked"};
}

AiError block_err(std::string message) { return AiError(ErrorCode::Policy, std::move(message)).with_rule("context"); }

bool valid_conversation_id(std::string_view id) { return !id.empty() && id.size() <= 100; }

std::expected<std::pair<std::string, std::string>, AiError> read_local_text(std::string_view path) {
  const std::string file(path);
  auto unreadable = [] { return std::unexpected(AiError::of(ErrorCode::Invalid, "be.api.ai.fileUnreadable")); };
  auto not_a_file = [] { return std::unexpected(AiError::of(ErrorCode::Invalid, "be.api.ai.preview.notAFile")); };
  auto too_large = [] { return std::unexpected(AiError::of(ErrorCode::AttachTooLarge, "be.api.ai.fileTooLarge")); };
  struct stat st{};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return unreadable();
  // Links are followed; only a regular file is read, never a pipe, device or
  // socket, which could block or never end.
  if (!S_ISREG(st.st_mode)) return not_a_file();
  // An early refusal that avoids reading at all. The size can change afterwards, so the bytes
  // really read are checked again below.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxFile) return too_large();
  // O_NONBLOCK keeps the open from waiting if the path has become a pipe since the stat, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return unreadable();
  // The path may name something else by now, so the type is checked again on the descriptor that
  // will be read.
  if (::fstat(fd.get(), &st) != 0) return unreadable();
  if (!S_ISREG(st.st_mode)) return not_a_file();
  // One byte past the limit tells a file that grew from one that fits.
  std::string text(kMaxFile + 1, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until end of file or a full
  // buffer; a read interrupted by a signal is simply repeated.
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxFile) return too_large();
  text.resize(got);
  // NUL is a valid UTF-8 character, so it needs a test of its own; that test covers the first 8192
  // bytes, the encoding check the whole text.
  if (text.substr(0, kNulWindow).find('\0') != std::string::npos || !orv_core::utf8::is_valid(text)) {
    return std::unexpected(AiError::of(ErrorCode::AttachNotText, "be.api.ai.preview.notTextFile"));
  }
  std::string name = std::filesystem::path(file).filename().string();
  if (!orv_core::utf8::is_valid(name) || name.empty()) name = "file";
  return std::pair{std::move(name), std::move(text)};
}

Json to_json(const Stored& s) {
  // The window counts in UTF-16 code units, message by message.
  std::vector<std::pair<std::size_t, std::size_t>> utf16(s.spans.size());
  for (std::size_t m = 0; m < s.messages.size(); ++m) {
    std::vector<std::size_t> offsets;
    // Start and end offsets of this message's spans are gathered so that one conversion call
    // serves them all. A span whose message index matches no message keeps the pair 0, 0.
    for (const auto& span : s.spans) {
      if (span.message != m) continue;
      offsets.push_back(span.start);
      offsets.push_back(span.end);
    }
    if (offsets.empty()) continue;
    std::sort(offsets.begin(), offsets.end());
    // Sorted and without duplicates, the offsets can be found again by binary search: spans 5..9
    // and 9..12 leave 5, 9, 12, and byte 9 is looked up at index 1. With the text "한ab", bytes
    // 3..5 become units 1..3.
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    const auto converted = orv_ai::context::utf16_offsets(s.messages[m].text, offsets);
    auto at = [&](std::size_t byte) {
      return converted[static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), byte) -
                                                offsets.begin())];
    };
    for (std::size_t i = 0; i < s.spans.size(); ++i) {
      if (s.spans[i].message == m) utf16[i] = {at(s.spans[i].start), at(s.spans[i].end)};
    }
  }
  Json spans = Json::array();
  Json redacted = Json::object();
  for (std::size_t i = 0; i < s.spans.size(); ++i) {
    const auto& span = s.spans[i];
    const std::string rule(orv_ai::redact::rule_name(span.rule));
    Json o = Json::object();
    // The id is the span's position in s.spans, so reordering that vector would change which span
    // an id names.
    o["id"] = "s" + std::to_string(i);
    o["rule"] = rule;
    o["messageIndex"] = span.message;
    o["start"] = utf16[i].first;
    o["end"] = utf16[i].second;
    // All three must hold: the rule is Random, the preview allows revealing, and the original
    // value was kept.
    o["canUnhide"] = span.rule == orv_ai::redact::Rule::Random && s.reveal_allowed && span.value.has_value();
    spans.push_back(std::move(o));
    // A rule not seen before reads as 0, so three spans of one rule end with a count of 3.
    redacted[rule] = redacted.value(rule, 0) + 1;
  }
  Json messages = Json::array();
  for (const auto& m : s.messages) {
    messages.push_back(Json{{"role", std::string(orv_ai::role_name(m.role))}, {"text", m.text}});
  }
  Json parts = Json::array();
  for (const auto& p : s.parts) {
    Json o = Json::object();
    o["kind"] = std::string(orv_ai::context::part_kind_name(p.kind));
    o["label"] = p.label;
    o["lines"] = p.lines;
    o["chars"] = p.chars;
    if (p.truncated) o["truncated"] = true;
    parts.push_back(std::move(o));
  }
  Json out = Json::object();
  out["previewId"] = s.id;
  out["sha256"] = s.body_hash;
  out["conversationId"] = s.conversation_id;
  out["profileId"] = s.profile.id;
  out["provider"] = std::string(orv_ai::kind_name(s.profile.kind));
  out["endpointHost"] = orv_ai::netrules::endpoint_host(s.profile.base_url);
  out["model"] = s.profile.model;
  out["purpose"] = std::string(purpose_name(s.purpose));
  out["messages"] = std::move(messages);
  out["spans"] = std::move(spans);
  out["redacted"] = std::move(redacted);
  out["unhidden"] = s.unhidden;
  out["parts"] = std::move(parts);
  out["historyTurns"] = s.history_turns;
  out["historyDropped"] = s.history_dropped;
  out["chars"] = s.chars;
  out["vaultChecked"] = s.vault_checked;
  out["notices"] = Json(s.notices);
  out["noticeCodes"] = Json(notice_codes(s.vault_checked));
  out["confirmRequired"] = s.confirm_required;
  out["expiresAt"] = s.expires_at;
  return out;
}

}  // namespace orv_api::ai::preview
