// The fake provider as a program, for tests that drive the whole
// application: it answers every chat request in the dialect its path names
// with the given text pieces, prints "port <n>" once it listens, and stops
// when its standard input closes.
//
//   varnhelm-fake-provider [--models a,b] [--reasoning text] piece...

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/fake_provider.hpp"

int main(int argc, char** argv) {
  test_support::fake::Answer answer;
  std::vector<std::string> models;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--models" && i + 1 < argc) {
      std::string_view list = argv[++i];
      while (!list.empty()) {
        const auto comma = list.find(',');
        models.emplace_back(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    } else if (arg == "--reasoning" && i + 1 < argc) {
      answer.reasoning = argv[++i];
    } else {
      answer.text.emplace_back(arg);
    }
  }
  answer.input_tokens = 10;
  answer.output_tokens = static_cast<std::uint32_t>(answer.text.size());
  test_support::fake::Provider provider(answer, models);
  if (provider.port() == 0) return 1;
  std::printf("port %u\n", static_cast<unsigned>(provider.port()));
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
