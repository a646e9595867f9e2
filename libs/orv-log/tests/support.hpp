// Test helpers: a temporary folder, an in-memory sealer and a settable clock.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orv_log/dayfile.hpp"
#include "orv_log/secret.hpp"
#include "test_support/scratch.hpp"

namespace orv_log::testing {

using TempDir = test_support::ScratchDir;
using test_support::read_file;
using test_support::read_lines;
using test_support::write_file;

// Seals by flipping bits behind a marker, so a sealed file never shows its
// plaintext; can be switched off to stand for a missing secret store.
class MemorySealer final : public secret::Sealer {
 public:
  std::atomic<bool> available{true};

  bool is_available() const override { return available.load(); }
  std::expected<secret::Bytes, std::string> seal(std::span<const std::uint8_t> p) const override {
    if (!available) return std::unexpected(std::string("no secret store"));
    secret::Bytes out{'M', 'E', 'M', '1'};
    for (auto b : p) out.push_back(static_cast<std::uint8_t>(b ^ 0xA5));
    return out;
  }
  std::expected<secret::WipedBytes, std::string> open(std::span<const std::uint8_t> b) const override {
    if (!available) return std::unexpected(std::string("no secret store"));
    if (b.size() < 4 || b[0] != 'M' || b[3] != '1') return std::unexpected(std::string("not sealed here"));
    secret::WipedBytes out(b.size() - 4);
    for (std::size_t i = 4; i < b.size(); ++i) out.data()[i - 4] = static_cast<std::uint8_t>(b[i] ^ 0xA5);
    return out;
  }
};

// A clock the test moves by hand.
class TestClock {
 public:
  explicit TestClock(std::chrono::system_clock::time_point start) : now_(start.time_since_epoch().count()) {}
  std::chrono::system_clock::time_point now() const {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(now_.load()));
  }
  void advance(std::chrono::system_clock::duration d) { now_ += d.count(); }
  std::function<std::chrono::system_clock::time_point()> fn() {
    return [this] { return now(); };
  }

 private:
  std::atomic<std::chrono::system_clock::duration::rep> now_;
};

// Noon, local time, of a fixed day, so that hours can be added without
// leaving the day.
inline std::chrono::system_clock::time_point local_noon(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&tm));
}

inline void write_lines(const std::filesystem::path& p, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  write_file(p, text);
}

}  // namespace orv_log::testing
