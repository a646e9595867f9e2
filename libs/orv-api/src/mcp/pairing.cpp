/*
 * Keeps at most one pairing request at a time and decides how it ends. A request is opened, has
 * its code checked, and is then allowed or denied; finish() clears it and files the reason under
 * its id, where take_end() collects it once. There is no timer: operations that are given the time
 * call expire() first, so a stale request ends when it is next looked at. The class takes no lock
 * itself, so callers must serialize access.
 */
#include "orv_api/mcp/pairing.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "orv_api/prompts.hpp"

namespace orv_api::mcp::pairing {

std::variant<Request, Refused> Pairing::request(std::uint64_t now, Request request, orv_core::SecretString code) {
  expire(now);
  while (!times_.empty() && now - times_.front() >= kRateWindowMs) times_.pop_front();
  // Counted before this attempt is added, while refused attempts are added too, so steady retries
  // keep the window full. Refused{false} means another request is pending, Refused{true} that the
  // rate limit is reached.
  const std::size_t recent = times_.size();
  times_.push_back(now);
  if (current_) return Refused{false};
  if (recent >= kRateLimit) return Refused{true};
  request.expires_at = now + kValidMs;
  request.code = std::move(code);
  request.wrong_count = 0;
  request.code_accepted = false;
  current_ = request;
  return request;
}

std::pair<CodeOutcome, std::uint32_t> Pairing::submit_code(std::uint64_t now, std::string_view pair_id,
                                                           std::string_view typed) {
  expire(now);
  if (!current_ || current_->pair_id != pair_id) {
    for (const auto& [id, end] : ends_) {
      if (id == pair_id && end == End::Expired) return {CodeOutcome::Expired, 0};
    }
    return {CodeOutcome::Unknown, 0};
  }
  orv_core::SecretString digits;
  // Keeps just the digits, so "123 456" and "123-456" both match 123456.
  for (char c : typed) {
    if (c >= '0' && c <= '9') digits.bytes().append(std::string_view(&c, 1));
  }
  if (digits.size() == 6 && digits == current_->code) {
    current_->code_accepted = true;
    return {CodeOutcome::Accepted, current_->wrong_count};
  }
  const std::uint32_t wrong = ++current_->wrong_count;
  // The third wrong code closes the request: counts 1 and 2 return Wrong, 3 returns Closed. Input
  // of the wrong length counts as well.
  if (wrong > 2) {
    finish(End::TooManyWrong);
    return {CodeOutcome::Closed, wrong};
  }
  return {CodeOutcome::Wrong, wrong};
}

std::variant<Request, std::string_view> Pairing::allow(std::uint64_t now, std::string_view pair_id) {
  expire(now);
  if (!current_ || current_->pair_id != pair_id) return std::string_view("unknown");
  if (!current_->code_accepted) return std::string_view("codeNotAccepted");
  // Copied first, because finish() resets current_.
  Request taken = *current_;
  finish(End::Allowed);
  return taken;
}

bool Pairing::deny(std::string_view pair_id) {
  if (!current_ || current_->pair_id != pair_id) return false;
  finish(End::Denied);
  return true;
}

std::optional<std::string> Pairing::policy_closed() {
  if (!current_) return std::nullopt;
  std::string id = current_->pair_id;
  finish(End::Denied);
  return id;
}

// Drops the request without an end record, so take_end() finds nothing for it, unlike deny().
bool Pairing::forget(std::string_view pair_id) {
  if (!current_ || current_->pair_id != pair_id) return false;
  current_.reset();
  return true;
}

void Pairing::expire(std::uint64_t now) {
  if (current_ && now >= current_->expires_at) finish(End::Expired);
}

std::optional<End> Pairing::take_end(std::uint64_t now, std::string_view pair_id) {
  expire(now);
  for (auto it = ends_.begin(); it != ends_.end(); ++it) {
    if (it->first == pair_id) {
      const End end = it->second;
      ends_.erase(it);
      return end;
    }
  }
  return std::nullopt;
}

// Needs a pending request, since it reads current_ unchecked; callers test that first.
void Pairing::finish(End end) {
  ends_.emplace_back(current_->pair_id, end);
  current_.reset();
}

std::string new_pair_id() {
  std::string hex_digits;
  for (char ch : prompts::new_id()) {
    if (ch != '-') hex_digits += ch;
  }
  return "p-" + hex_digits.substr(0, 12);
}

// Pads to six digits: a draw of 12000042 leaves 42 and gives "000042". The buffer has a seventh
// byte for the terminator and is wiped after the copy.
orv_core::SecretString code_of(std::uint64_t draw) {
  char text[7];
  std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(draw % 1'000'000));
  orv_core::SecretString out{std::string_view(text, 6)};
  OPENSSL_cleanse(text, sizeof text);
  return out;
}

orv_core::SecretString new_code() {
  std::uint8_t bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::fputs("system randomness\n", stderr);
    std::abort();
  }
  std::uint64_t draw = 0;
  // Reads the bytes with the lowest first: 2, 1 and six zeros give 258, hence the code "000258".
  for (int i = 7; i >= 0; --i) draw = (draw << 8) | bytes[i];
  OPENSSL_cleanse(bytes, sizeof bytes);
  return code_of(draw);
}

}  // namespace orv_api::mcp::pairing
