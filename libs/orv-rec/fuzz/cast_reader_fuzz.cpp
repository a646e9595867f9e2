// One recording file as found in the folder: listed, read whole and cut,
// and searched. Readers must skip or default anything malformed.

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <unistd.h>

#include "orv_rec/recorder.hpp"
#include "orv_rec/search.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("orv-rec-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  // Registered after `dir` exists, so it runs before `dir` goes.
  static const bool cleanup = [] {
    return std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }) == 0;
  }();
  (void)cleanup;
  static orv_rec::recorder::RecordingManager mgr([] {
    orv_rec::recorder::RecorderOptions o;
    o.default_dir = [] { return dir; };
    return o;
  }());
  static const std::string name = "2026-11-11_153012_fuzz_0123abcd.cast";
  {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)mgr.list_range(10, std::nullopt, std::nullopt);
  (void)mgr.read(name, size);
  (void)mgr.read(name, size / 2);
  (void)orv_rec::search::search_recording(dir / name, "a");
  (void)orv_rec::search::search_recording(dir / name, "Pass\xC4\xB0");
  // Case never matters, and a count goes with its first hit.
  const auto lower = orv_rec::search::search_recording(dir / name, "pa");
  const auto upper = orv_rec::search::search_recording(dir / name, "PA");
  if (lower.has_value() != upper.has_value()) std::abort();
  if (lower && (lower->count != upper->count || lower->at != upper->at || lower->snippet != upper->snippet ||
                (lower->count == 0) != !lower->at)) {
    std::abort();
  }
  return 0;
}
