// A streamed answer of any provider kind, as the data texts of its events:
// the decoder never throws, and once it has reported an error the end of the
// stream adds nothing. The first byte picks the kind; events are separated by
// blank lines as on the wire.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "orv_ai/provider.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr orv_ai::ProviderKind kKinds[] = {orv_ai::ProviderKind::Anthropic, orv_ai::ProviderKind::OpenAi,
                                             orv_ai::ProviderKind::Gemini, orv_ai::ProviderKind::Bedrock,
                                             orv_ai::ProviderKind::AzureOpenAi};
  orv_ai::provider::Decoder decoder(kKinds[data[0] % std::size(kKinds)]);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool failed = false;
  while (true) {
    const auto cut = rest.find("\n\n");
    for (const auto& e : decoder.event(rest.substr(0, cut))) {
      if (std::holds_alternative<orv_ai::AiError>(e)) failed = true;
    }
    if (cut == rest.npos) break;
    rest.remove_prefix(cut + 2);
  }
  const auto last = decoder.finish();
  if (failed && !last.empty()) std::abort();
  return 0;
}
