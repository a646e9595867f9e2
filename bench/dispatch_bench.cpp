// Request dispatch cost: one trivial channel (answered by the dispatcher
// itself, so only the dispatch is measured) answered through `call_from`
// many times on a real API opened on a temporary data folder. Prints the
// median cost per request in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "orv_api/api.hpp"
#include "support.hpp"

namespace {

using Steady = std::chrono::steady_clock;
constexpr int kRequests = 20000;

}  // namespace

int main() {
  apitest::TempDir dir;
  orv_api::ApiOptions options;
  options.apply_language = false;
  options.audit = std::make_shared<apitest::MemoryAudit>();
  auto opened = orv_api::Api::open_with(dir.path(), std::make_shared<apitest::MemorySink>(),
                                        std::move(options));
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().message.c_str());
    return 1;
  }
  auto api = std::move(*opened);
  std::vector<double> micros;
  micros.reserve(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    const auto start = Steady::now();
    auto reply = api->call_from("main", "edit:chooseProgram", {});
    micros.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
    if (!reply) {
      std::fprintf(stderr, "edit:chooseProgram failed: %s\n", reply.error().message.c_str());
      return 1;
    }
  }
  std::sort(micros.begin(), micros.end());
  std::printf("dispatch of edit:chooseProgram: median %.2f us, p99 %.2f us over %d requests\n",
              micros[micros.size() / 2], micros[micros.size() * 99 / 100], kRequests);
  api->shutdown();
  return 0;
}
