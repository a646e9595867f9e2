/*
 * Converts text between UTF-8 with plain line feeds and the zero-ended UTF-16 with CRLF of the
 * Windows clipboard, and decides how to react to the channel's callbacks. TextBackend sends
 * nothing itself: it pushes events to an EventQueue and reads the viewer's text from a LocalText,
 * both shared with the ClipboardLink that new_backend() makes beside it. The two shared objects
 * lock their own mutexes, so the two sides may run on different threads.
 */
#include "orv_rdp/clipboard.hpp"

#include "orv_core/utf8.hpp"

namespace orv_rdp::clip {

Format text_format() { return Format{kUnicodeText, {}}; }

std::string to_windows(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A line feed that already follows a carriage return is left alone, so text with CRLF is not
    // doubled.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

std::string from_windows(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the carriage return of a CRLF pair goes; a lone one is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// A strict decoder: one malformed sequence refuses the whole text. Units are written low byte
// first with a closing zero, so empty text gives two bytes.
std::optional<std::vector<std::uint8_t>> utf16_of(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 2 + 2);
  const auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    std::size_t len = 0;
    std::uint32_t cp = 0, min = 0;
    if (b < 0x80) { len = 1; cp = b; }
    else if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; min = 0x10000; }
    else return std::nullopt;
    if (i + len > n) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // `min` is the lowest value for the sequence's length, which refuses overlong forms: C0 80
    // decodes to 0, below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower bits 0x200 give DE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
    i += len;
  }
  unit(0);
  return out;
}

// Reads up to the first zero unit or the end. Half a surrogate pair refuses the text.
std::optional<std::string> utf8_of(std::span<const std::uint8_t> data) {
  std::string out;
  const std::size_t units = data.size() / 2;  // an odd last byte is no unit
  const auto at = [&](std::size_t i) -> std::uint32_t { return data[2 * i] | (std::uint32_t{data[2 * i + 1]} << 8); };
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t cp = at(i);
    if (cp == 0) break;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= units) return std::nullopt;
      const std::uint32_t lo = at(i + 1);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    }
    orv_core::utf8::append(out, static_cast<char32_t>(cp));
  }
  return out;
}

// Events pushed after close() are dropped, and close() also discards those still waiting.
void EventQueue::push(ClipEvent e) {
  std::lock_guard lock(mu_);
  if (!closed_) items_.push_back(std::move(e));
}

std::optional<ClipEvent> EventQueue::try_pop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  ClipEvent e = std::move(items_.front());
  items_.pop_front();
  return e;
}

void EventQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  items_.clear();
}

void LocalText::set(std::string text) {
  std::lock_guard lock(mu_);
  text_ = std::move(text);
}

std::optional<std::string> LocalText::get() const {
  std::lock_guard lock(mu_);
  return text_;
}

void TextBackend::on_request_format_list() const {
  if (local_->get()) tx_->push(FormatList{{text_format()}});
}

void TextBackend::on_remote_copy(std::span<const Format> formats) const {
  for (const auto& f : formats) {
    if (f.id == kUnicodeText) {
      tx_->push(Paste{kUnicodeText});
      return;
    }
  }
}

// Queues a Response in each case, a failed one when there is no text, the format is another or the
// text is not valid UTF-8, so the server is not left waiting.
void TextBackend::on_format_data_request(std::uint32_t format) const {
  const auto text = local_->get();
  if (text && format == kUnicodeText) {
    if (auto data = utf16_of(to_windows(*text))) {
      tx_->push(Response{true, std::move(*data)});
      return;
    }
  }
  tx_->push(Response{false, {}});
}

// The raw size is checked before decoding and the UTF-8 size after it, since the two differ. Text
// that is refused or empty is dropped without an event.
void TextBackend::on_format_data_response(bool ok, std::span<const std::uint8_t> data) const {
  if (!ok || data.size() >= kMaxResponse) return;
  auto text = utf8_of(data);
  if (!text) return;
  auto plain = from_windows(*text);
  if (plain.empty() || plain.size() > kMaxText) return;
  tx_->push(Text{std::move(plain)});
}

std::pair<TextBackend, ClipboardLink> new_backend() {
  auto q = std::make_shared<EventQueue>();
  auto local = std::make_shared<LocalText>();
  return {TextBackend(q, local), ClipboardLink{q, local}};
}

}  // namespace orv_rdp::clip
