// A throwaway X server on a display number it picks itself, so that tests
// running side by side never share one.
#pragma once

#include <filesystem>
#include <string>

#include "test_support/process.hpp"

namespace test_support {

class Xvfb {
 public:
  // Starts Xvfb with one screen of width x height at 24 bits, its output
  // appended to `log` when given; false when it did not report a display
  // it serves.
  bool start(int width, int height, const std::filesystem::path* log = nullptr);
  // ":N", once started.
  const std::string& display() const { return display_; }
  void stop() { server_.stop(); }

 private:
  Process server_;
  std::string display_;
};

}  // namespace test_support
