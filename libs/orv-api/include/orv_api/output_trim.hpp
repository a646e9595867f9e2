// Terminal output on its way to a page, less the lines that would scroll
// past its terminal's history (see orv_ssh::scroll_trim), for every kind of
// terminal: the session's rows as they change, and its scrollback setting
// read again now and then, since the settings may change while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "orv_ssh/scroll_trim.hpp"

namespace orv_api {

class OutputTrim {
 public:
  using Clock = std::chrono::steady_clock;

  // `scrollback` reads the terminal's scrollback setting, in lines.
  OutputTrim(std::uint32_t rows, std::function<std::uint64_t()> scrollback);

  // Leaves out of `text` (the next output, whole characters) what a terminal
  // of `rows` rows could never show. True when it left lines out: what the
  // text keeps then starts the terminal's history, all earlier output is past.
  bool trim(std::string& text, std::uint32_t rows);
  // How many of the last lines the terminal can still show, its screens
  // counted in as the trim counts them.
  std::uint64_t kept_lines();

 private:
  std::uint64_t scrollback();

  orv_ssh::scroll_trim::ScrollTrim trim_;
  std::function<std::uint64_t()> read_;
  std::uint64_t lines_ = 0;
  Clock::time_point read_at_{};
};

// The first bytes of `text` that make at most `limit`, ending on a whole
// character: output goes to the page in pieces of a batch at most, so that
// the pacing between terminals stays fine.
std::size_t piece_size(std::string_view text, std::size_t limit);

}  // namespace orv_api
