#include "orv_vnc/filter.hpp"

#include <algorithm>

#include "wire.hpp"

namespace orv_vnc::filter {
namespace {

constexpr std::uint64_t kMaxClipboard = 104'857'600;
constexpr std::int32_t kH264 = 50;
constexpr std::uint32_t kExtendedClipboard = 0xC0A1E5CE;
constexpr std::uint8_t kOtherFormats = 0x1E;  // rich text, HTML, DIB, files

FilterError unknown(std::uint8_t type) { return {FilterError::Kind::UnknownMessage, {}, type}; }
FilterError malformed(std::string key) { return {FilterError::Kind::Malformed, std::move(key), 0}; }

// Bytes of the fixed part that decides a message's length; none for a type we
// do not frame.
std::optional<std::size_t> header_len(std::uint8_t type) {
  switch (type) {
    case 0: return 20;
    case 2: return 4;
    case 3: return 10;
    case 4: return 8;
    case 5: return 2;
    case 6: return 8;
    case 150: return 10;
    case 248: return 9;
    case 250: return 4;
    case 251: return 8;
    case 255: return 2;
    default: return std::nullopt;
  }
}

bool is_input(std::uint8_t type) {
  return type == 4 || type == 5 || type == 250 || type == 251 || type == 255;
}

// ClientCutText's payload length, taken in 64 bits so that -2^31 cannot
// overflow, and whether it is an extended-clipboard message.
std::pair<std::uint64_t, bool> cut_length(std::span<const std::uint8_t> head) {
  const auto raw = static_cast<std::int32_t>(*wire::Reader(head.subspan(4, 4)).u32());
  const std::int64_t wide = raw;
  return {static_cast<std::uint64_t>(wide < 0 ? -wide : wide), raw < 0};
}

}  // namespace

orv_i18n::Msg FilterError::msg() const {
  if (kind == Kind::Malformed)
    return orv_i18n::Msg("be.remote.vnc.filter.malformed").arg("reason", orv_i18n::Msg(reason_key).render());
  return orv_i18n::Msg("be.remote.vnc.filter.unknownMessage").arg("kind", unsigned{type});
}

ClientFilter::ClientFilter(State state, bool view_only, std::uint8_t clipboard,
                           std::optional<bool> shared)
    : state_(state), view_only_(view_only), clipboard_(clipboard), shared_(shared) {}

ClientFilter ClientFilter::after_handshake(bool view_only, std::uint8_t clipboard,
                                           std::optional<bool> shared) {
  return ClientFilter(State::ClientInit, view_only, clipboard, shared);
}

ClientFilter ClientFilter::passthrough() {
  return ClientFilter(State::PassThrough, false, 2, std::nullopt);
}

std::vector<FilterEvent> ClientFilter::take_events() { return std::exchange(events_, {}); }

std::expected<void, FilterError> ClientFilter::feed(std::span<const std::uint8_t> input,
                                                    std::vector<std::uint8_t>& output) {
  std::size_t pos = 0;
  while (pos < input.size()) {
    const std::size_t avail = input.size() - pos;
    switch (state_) {
      case State::PassThrough:
        output.insert(output.end(), input.begin() + pos, input.end());
        pos = input.size();
        break;
      case State::ClientInit:
        output.push_back(shared_ ? std::uint8_t{*shared_} : input[pos]);
        ++pos;
        state_ = State::Message;
        break;
      case State::CopyRest:
      case State::SkipRest: {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, avail));
        if (state_ == State::CopyRest) output.insert(output.end(), input.begin() + pos, input.begin() + pos + n);
        pos += n;
        remaining_ -= n;
        if (remaining_ == 0) state_ = State::Message;
        break;
      }
      case State::Message: {
        if (head_.empty()) {
          if (!header_len(input[pos])) return std::unexpected(unknown(input[pos]));
          head_.push_back(input[pos++]);
        } else {
          const auto need = target();
          if (!need) return std::unexpected(need.error());
          const std::size_t n = std::min(*need - head_.size(), avail);
          head_.insert(head_.end(), input.begin() + pos, input.begin() + pos + n);
          pos += n;
        }
        if (auto r = settle(output); !r) return r;
        break;
      }
    }
  }
  return {};
}

std::expected<std::size_t, FilterError> ClientFilter::target() const {
  const std::uint8_t type = head_[0];
  const std::size_t header = *header_len(type);
  if (head_.size() < header) return header;
  switch (type) {
    case 2: return 4 + 4 * std::size_t{*wire::Reader(std::span(head_).subspan(2, 2)).u16()};
    case 5: return (head_[1] & 0x80) ? 7 : 6;
    case 6: {
      const auto [len, extended] = cut_length(head_);
      if (len > kMaxClipboard) return std::unexpected(malformed("be.remote.vnc.filter.reasonClipboard"));
      // Text-only mode looks at the flags of an extended message.
      return extended && clipboard_ == 1 && len > 3 ? 12 : 8;
    }
    case 248: return 9 + std::size_t{head_[8]};
    case 251: return 8 + 16 * std::size_t{head_[6]};
    case 255:
      if (head_[1] != 0) return std::unexpected(malformed("be.remote.vnc.filter.reasonQemu"));
      return 12;
    default: return header;
  }
}

std::expected<void, FilterError> ClientFilter::settle(std::vector<std::uint8_t>& output) {
  while (state_ == State::Message && !head_.empty()) {
    const auto need = target();
    if (!need) return std::unexpected(need.error());
    if (head_.size() < *need) return {};
    decide(output);
  }
  return {};
}

void ClientFilter::decide(std::vector<std::uint8_t>& output) {
  const std::uint8_t type = head_[0];
  if (type == 6) {
    const auto [len, extended] = cut_length(head_);
    bool pass = clipboard_ != 0;
    if (pass && extended && clipboard_ == 1) pass = len > 3 && (head_[11] & kOtherFormats) == 0;
    remaining_ = len - (head_.size() - 8);
    if (pass) {
      events_.push_back({len});
      output.insert(output.end(), head_.begin(), head_.end());
    } else {
      ++blocked_clipboard_;
    }
    head_.clear();
    state_ = remaining_ == 0 ? State::Message : pass ? State::CopyRest : State::SkipRest;
    return;
  }
  if (type == 2) {
    set_encodings(head_, output);
  } else if (view_only_ && is_input(type)) {
    ++blocked_input_;
  } else {
    output.insert(output.end(), head_.begin(), head_.end());
  }
  head_.clear();
}

void ClientFilter::set_encodings(std::span<const std::uint8_t> message,
                                 std::vector<std::uint8_t>& output) const {
  wire::Reader r(message);
  r.skip(2);
  const std::uint16_t count = r.u16().value_or(0);
  std::vector<std::uint32_t> kept;
  for (std::uint16_t i = 0; i < count; ++i) {
    const auto e = r.u32();
    if (!e) break;
    if (static_cast<std::int32_t>(*e) == kH264) continue;
    if (*e == kExtendedClipboard && clipboard_ != 2) continue;
    kept.push_back(*e);
  }
  output.push_back(2);
  output.push_back(0);
  wire::put_u16(output, static_cast<std::uint16_t>(kept.size()));
  for (const auto e : kept) wire::put_u32(output, e);
}

}  // namespace orv_vnc::filter
