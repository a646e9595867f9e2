/*
 * Trims terminal output by the number of lines the scrollback can keep, asking a callback for the
 * scrollback length and reusing the answer for a short while. A separate helper picks where to cut
 * long text into pieces.
 */
#include "orv_api/output_trim.hpp"

#include <utility>

namespace orv_api {

namespace {

constexpr std::chrono::seconds kReadAgain{2};

}  // namespace

OutputTrim::OutputTrim(std::uint32_t rows, std::function<std::uint64_t()> scrollback)
    : trim_(rows), read_(std::move(scrollback)) {}

bool OutputTrim::trim(std::string& text, std::uint32_t rows) {
  if (rows != 0 && rows != trim_.rows()) trim_.resized(rows);
  return trim_.trim(text, [&] { return orv_ssh::scroll_trim::kept_lines(scrollback(), trim_.rows()); });
}

std::uint64_t OutputTrim::kept_lines() { return orv_ssh::scroll_trim::kept_lines(scrollback(), trim_.rows()); }

std::uint64_t OutputTrim::scrollback() {
  const auto now = Clock::now();
  // A zero read_at_ means nothing has been read yet.
  if (read_at_ == Clock::time_point{} || now - read_at_ > kReadAgain) {
    lines_ = read_();
    read_at_ = now;
  }
  return lines_;
}

// Steps back over UTF-8 continuation bytes so that no character is split: "aé" is 3 bytes, and a
// limit of 2 gives 1. If it finds no start byte it cuts at the limit, so the caller still moves
// forward.
std::size_t piece_size(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t size = limit;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return size == 0 ? limit : size;
}

}  // namespace orv_api
