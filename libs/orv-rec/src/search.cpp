#include "orv_rec/search.hpp"

#include <unistd.h>

#include <array>
#include <vector>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "fsio.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

namespace orv_rec::search {
namespace {

// Event lines beyond this are skipped without being held.
constexpr std::size_t kMaxLine = 16u * 1024 * 1024;
constexpr std::size_t kWindow = 4096;
constexpr std::size_t kDrop = 2048;
constexpr std::size_t kSnippetBefore = 80;

bool white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

char32_t fold(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c < 0xC0) return c;
  icu::UnicodeString s(static_cast<UChar32>(c));
  s.toLower(icu::Locale::getRoot());
  return s.isEmpty() ? c : static_cast<char32_t>(s.char32At(0));
}

std::u32string needle_of(std::string_view query) {
  std::u32string q;
  for (std::size_t i = 0; i < query.size();) {
    std::size_t len = 0;
    q += orv_core::utf8::decode_at(query, i, len);
    i += len;
  }
  std::size_t b = 0, e = q.size();
  while (b < e && white(q[b])) ++b;
  while (e > b && white(q[e - 1])) --e;
  if (b == e) return {};
  icu::UnicodeString us;
  for (std::size_t i = b; i < e; ++i) us.append(static_cast<UChar32>(q[i]));
  us.toLower(icu::Locale::getRoot());
  std::u32string out;
  for (std::int32_t i = 0; i < us.length();) {
    const UChar32 c = us.char32At(i);
    out += static_cast<char32_t>(c);
    i += U16_LENGTH(c);
  }
  return out;
}

std::string encode(const char32_t* p, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) orv_core::utf8::append(out, p[i]);
  return out;
}

struct Window {
  enum class St { Ground, Escape, Csi, Str, StrEsc } st = St::Ground;
  std::u32string raw, folded;
  bool erase = false;
};

struct Searcher {
  std::u32string needle;
  RecordingHit hit;

  void found(Window& w, double t, bool input) {
    hit.count = std::min(hit.count + 1, kMaxCount);
    if (hit.at) return;
    hit.at = t;
    hit.source = input ? "input" : "output";
    const std::size_t take = std::min(w.raw.size(), needle.size() + kSnippetBefore);
    std::u32string_view s(w.raw.data() + w.raw.size() - take, take);
    while (!s.empty() && white(s.front())) s.remove_prefix(1);
    while (!s.empty() && white(s.back())) s.remove_suffix(1);
    std::string text = w.raw.size() > needle.size() + kSnippetBefore ? "…" : "";
    text += encode(s.data(), s.size());
    // A leading ellipsis is not white space, so only the far end was trimmed.
    hit.snippet = std::move(text);
  }

  void push(Window& w, char32_t c, double t, bool input) {
    if (w.raw.size() >= kWindow) {
      w.raw.erase(0, kDrop);
      w.folded.erase(0, kDrop);
    }
    w.raw += c;
    w.folded += fold(c);
    const std::size_t n = needle.size();
    if (w.folded.size() >= n &&
        std::u32string_view(w.folded).substr(w.folded.size() - n) == needle) {
      found(w, t, input);
    }
  }

  void feed(Window& w, char32_t c, double t, bool input) {
    using St = Window::St;
    switch (w.st) {
      case St::Ground:
        if (c == 0x08 || c == 0x7F) {
          if (w.erase && !w.raw.empty()) {
            w.raw.pop_back();
            w.folded.pop_back();
          }
        } else if (c == 0x09) {
          push(w, U' ', t, input);
        } else if (c == 0x0A || c == 0x0D) {
          w.raw.clear();
          w.folded.clear();
        } else if (c == 0x1B) {
          w.st = St::Escape;
        } else if (c >= 0x20) {
          push(w, c, t, input);
        }
        return;
      case St::Escape:
        if (c == U'P' || c == U'X' || c == U']' || c == U'^' || c == U'_') w.st = St::Str;
        else if (c == U'[') w.st = St::Csi;
        else w.st = St::Ground;
        return;
      case St::Csi:
        if (c >= 0x40 && c <= 0x7E) w.st = St::Ground;
        return;
      case St::Str:
        if (c == 0x07) w.st = St::Ground;
        else if (c == 0x1B) w.st = St::StrEsc;
        return;
      case St::StrEsc:
        w.st = c == U'\\' ? St::Ground : St::Str;
        return;
    }
  }
};

}  // namespace

orv_core::Json RecordingHit::to_json() const {
  orv_core::Json j = orv_core::Json::object();
  j["count"] = count;
  if (at) j["at"] = *at;
  if (snippet) j["snippet"] = *snippet;
  if (source) j["source"] = *source;
  if (cancelled) j["cancelled"] = true;
  return j;
}

std::expected<RecordingHit, std::string> search_recording(
    const std::filesystem::path& path, std::string_view query,
    const std::shared_ptr<const std::atomic<bool>>& cancel) {
  Searcher s;
  s.needle = needle_of(query);
  if (s.needle.empty()) return s.hit;
  auto fd = fsio::open_regular(path);
  if (!fd) return std::unexpected(orv_i18n::Msg("be.rec.fileNotFound").render());

  Window in, out;
  in.erase = true;
  std::array<char, 8192> buf{};
  std::string line;
  bool header = true;
  bool oversized = false;
  std::uint64_t count = 0;

  auto handle = [&](std::string_view text) -> bool {
    if (header) {
      header = false;
      return true;
    }
    ++count;
    if (cancel && count % 4096 == 0 && cancel->load()) {
      s.hit.cancelled = true;
      return false;
    }
    auto parsed = orv_core::json::parse(text);
    if (!parsed || !parsed->is_array() || parsed->size() < 3) return true;
    const auto& a = *parsed;
    if (!a[0].is_number() || !a[1].is_string() || !a[2].is_string()) return true;
    const auto& kind = a[1].get_ref<const std::string&>();
    if (kind != "i" && kind != "o") return true;
    const double t = a[0].get<double>();
    const bool input = kind == "i";
    Window& w = input ? in : out;
    const auto& data = a[2].get_ref<const std::string&>();
    for (std::size_t i = 0; i < data.size();) {
      std::size_t len = 0;
      s.feed(w, orv_core::utf8::decode_at(data, i, len), t, input);
      i += len;
    }
    return true;
  };

  for (;;) {
    const ssize_t n = ::read(fd->get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      const std::string_view part = chunk.substr(0, nl == std::string_view::npos ? chunk.size() : nl + 1);
      chunk.remove_prefix(part.size());
      if (!oversized) {
        if (line.size() + part.size() > kMaxLine) {
          oversized = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line += part;
        }
      }
      if (nl == std::string_view::npos) break;
      if (oversized) {
        oversized = false;
        if (header) header = false;
        else ++count;
        continue;
      }
      const bool go_on = handle(line);
      line.clear();
      if (!go_on) return s.hit;
    }
  }
  if (!line.empty() && !oversized) handle(line);
  return s.hit;
}

}  // namespace orv_rec::search
