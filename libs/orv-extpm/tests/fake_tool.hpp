// A fake password-manager tool (a script under tests/fakes) copied into a
// scratch folder with its state file beside it, and what it recorded.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/scratch.hpp"

namespace extpm_test {

using FakeJson = nlohmann::json;

class FakeTool {
 public:
  FakeTool(const std::string& fake, const std::string& as, FakeJson state) {
    std::filesystem::create_directories(dir_ / "data");
    std::filesystem::copy_file(std::filesystem::path(VARNHELM_SOURCE_DIR) / "libs/orv-extpm/tests/fakes" / fake,
                               program());
    program_ = dir_ / as;
    std::filesystem::rename(dir_ / "program", program_);
    ::chmod(program_.c_str(), 0755);
    set_state(state);
  }

  const std::filesystem::path& path() const { return program_; }
  std::filesystem::path dir() const { return dir_.path(); }
  std::filesystem::path data() const { return dir_ / "data"; }

  FakeJson state() const { return FakeJson::parse(test_support::read_file(dir_ / "state.json")); }
  void set_state(const FakeJson& state) { test_support::write_file(dir_ / "state.json", state.dump()); }
  void edit(const std::function<void(FakeJson&)>& change) {
    FakeJson s = state();
    change(s);
    set_state(s);
  }

  // Every call recorded so far, oldest first.
  std::vector<FakeJson> calls() const {
    std::vector<FakeJson> out;
    for (const auto& line : test_support::read_lines(dir_ / "calls.jsonl"))
      if (!line.empty()) out.push_back(FakeJson::parse(line));
    return out;
  }
  // The calls' arguments, joined by spaces.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) {
      std::string line;
      for (const auto& a : c["argv"]) line += (line.empty() ? "" : " ") + a.get<std::string>();
      out.push_back(line);
    }
    return out;
  }
  void forget_calls() { std::filesystem::remove(dir_ / "calls.jsonl"); }

 private:
  std::filesystem::path program() const { return dir_ / "program"; }
  test_support::ScratchDir dir_;
  std::filesystem::path program_;
};

// A monotonic clock the test moves.
struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  void advance(std::chrono::steady_clock::duration d) { now += d; }
};

}  // namespace extpm_test
