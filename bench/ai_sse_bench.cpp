// Decoding a streamed chat answer of 20,000 server-sent events from memory:
// the AI layer's decoder beside a minimal reader that parses each data line
// with nlohmann's JSON and takes the text piece. Both sides split the same
// bytes at line feeds and keep the "data:" lines; rounds alternate who goes
// first, and each round checks both outputs against the answer's text.
//
//   orv-ai-sse-bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orv_ai/provider.hpp"
#include "stats.hpp"

using bench::median;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEvents = 20000;

struct Answer {
  std::string body;  // the SSE bytes
  std::string text;  // what the pieces add up to
};

// An OpenAI-style answer: text pieces of varied length (some non-ASCII),
// then the finish reason, usage and the end marker.
Answer make_answer() {
  Answer a;
  const std::string_view words[] = {"The ", "disk ", "/var ", "is ", "92% ", "full", ".\n", "정리하세요 ",
                                    "`du -sh /var/log/*` ", "shows ", "the ", "largest ", "files ", "first. "};
  for (int i = 0; i < kEvents - 3; ++i) {
    const std::string_view piece = words[static_cast<std::size_t>(i) % std::size(words)];
    nlohmann::json chunk = {{"id", "chatcmpl-1"},
                            {"object", "chat.completion.chunk"},
                            {"created", 1700000000},
                            {"model", "gpt-x"},
                            {"choices", {{{"index", 0}, {"delta", {{"content", piece}}}, {"finish_reason", nullptr}}}}};
    a.body += "data: " + chunk.dump() + "\n\n";
    a.text += piece;
  }
  a.body += R"(data: {"id":"chatcmpl-1","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})" "\n\n";
  a.body += R"(data: {"id":"chatcmpl-1","choices":[],"usage":{"prompt_tokens":10,"completion_tokens":20000}})" "\n\n";
  a.body += "data: [DONE]\n\n";
  return a;
}

// Calls `f` with the data text of every "data:" line.
template <class F>
void each_data_line(std::string_view body, F&& f) {
  while (!body.empty()) {
    const auto nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    body.remove_prefix(nl == body.npos ? body.size() : nl + 1);
    if (!line.starts_with("data:")) continue;
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);
    f(line);
  }
}

struct Result {
  std::string text;
  std::size_t events = 0;
  double seconds = 0;
};

Result ours(const Answer& a) {
  Result r;
  const auto start = Clock::now();
  orv_ai::provider::Decoder decoder(orv_ai::ProviderKind::OpenAi);
  const auto take = [&](std::vector<orv_ai::StreamEvent> events) {
    for (auto& e : events) {
      ++r.events;
      if (auto* t = std::get_if<orv_ai::event::Text>(&e)) r.text += t->text;
    }
  };
  each_data_line(a.body, [&](std::string_view data) { take(decoder.event(data)); });
  take(decoder.finish());
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

Result minimal(const Answer& a) {
  Result r;
  const auto start = Clock::now();
  each_data_line(a.body, [&](std::string_view data) {
    if (data == "[DONE]") return;
    const auto v = nlohmann::json::parse(data, nullptr, false);
    if (v.is_discarded()) return;
    ++r.events;
    const auto choices = v.find("choices");
    if (choices == v.end() || !choices->is_array() || choices->empty()) return;
    const auto& delta = (*choices)[0]["delta"];
    if (const auto content = delta.find("content"); content != delta.end() && content->is_string()) {
      r.text += content->get_ref<const std::string&>();
    }
  });
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const Answer answer = make_answer();
  std::vector<double> ours_rate, peer_rate;
  for (int round = 0; round < rounds; ++round) {
    Result a, b;
    if (round % 2 == 0) {
      a = ours(answer);
      b = minimal(answer);
    } else {
      b = minimal(answer);
      a = ours(answer);
    }
    if (a.text != answer.text || b.text != answer.text) {
      std::fprintf(stderr, "round %d: decoded text differs from the answer\n", round);
      return 1;
    }
    ours_rate.push_back(kEvents / a.seconds);
    peer_rate.push_back(kEvents / b.seconds);
  }
  const double o = median(ours_rate);
  const double p = median(peer_rate);
  fmt::print("{} events, {} bytes, {} rounds\n", kEvents, answer.body.size(), rounds);
  fmt::print("decoder:        {:>12.0f} events/s (median)\n", o);
  fmt::print("minimal reader: {:>12.0f} events/s (median)\n", p);
  fmt::print("ratio decoder/minimal: {:.2f}\n", o / p);
  return 0;
}
