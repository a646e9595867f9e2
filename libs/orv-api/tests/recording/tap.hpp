// A session tap that keeps every call it receives, for the terminal services'
// tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_rec/tap.hpp"

namespace orv_api_test {

class Tap final : public orv_rec::recorder::SessionTap {
 public:
  void output(std::string_view t) override { add("output", t); }
  void input(std::string_view t) override { add("input", t); }
  void resize(std::uint32_t c, std::uint32_t r) override { add("resize", std::to_string(c) + "x" + std::to_string(r)); }
  void close(std::string_view reason) override { add("close", reason); }
  std::vector<std::pair<std::string, std::string>> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The arguments of every call of one kind, in order.
  std::vector<std::string> of(std::string_view kind) const {
    std::vector<std::string> out;
    for (auto& [k, v] : calls()) {
      if (k == kind) out.push_back(v);
    }
    return out;
  }

 private:
  void add(std::string k, std::string_view v) {
    std::lock_guard lock(mu_);
    calls_.emplace_back(std::move(k), std::string(v));
  }
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

}  // namespace orv_api_test
