// The cost of one request through Api::call_from on a trivial channel: the
// timing, the walk of the service chain, the core's own names and the
// answer. Prints the median over many rounds in microseconds. Run by hand:
//   orv-api-bench [rounds] [calls-per-round]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "orv_api/api.hpp"

namespace {

class NullSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view, std::vector<orv_core::Json>) override {}
  void emit_to(std::string_view, std::string_view, std::vector<orv_core::Json>) override {}
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 1000;
  std::string tmpl = (std::filesystem::temp_directory_path() / "orv-api-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const std::filesystem::path dir(tmpl);

  int status = 0;
  {
    auto api = orv_api::Api::open_with(dir, std::make_shared<NullSink>(), {});
    if (!api) {
      std::fprintf(stderr, "open failed: %s\n", api.error().message.c_str());
      status = 1;
    } else {
      std::vector<double> per_call_us;
      per_call_us.reserve(static_cast<std::size_t>(rounds));
      for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) {
          auto reply = (*api)->call_from("main", "edit:chooseProgram", {});
          if (!reply) status = 1;
        }
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        per_call_us.push_back(took.count() / calls);
      }
      std::sort(per_call_us.begin(), per_call_us.end());
      std::printf("call_from(\"edit:chooseProgram\"): median %.3f us per request "
                  "(%d rounds of %d; fastest round %.3f us, slowest %.3f us)\n",
                  per_call_us[per_call_us.size() / 2], rounds, calls, per_call_us.front(),
                  per_call_us.back());
      (*api)->shutdown();
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
