// Time to the first token of a streamed AI answer, run by hand: the fake
// provider replays one recorded OpenAI-style answer; our side is a session
// made and run with its events decoded, timed from the making of the session
// to the first text event; the peer is `curl -N`'s time_starttransfer on the
// same request. Rounds alternate which goes first; both sides' output is
// checked against the recorded answer.
//
// usage: orv-ai-first-token-bench [rounds (200)]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "orv_ai/http.hpp"
#include "orv_ai/provider.hpp"
#include "test_support/fake_provider.hpp"
#include "test_support/scratch.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fake = test_support::fake;

double percentile(std::vector<double> v, std::size_t pct) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * pct / 100)];
}

// A recorded answer: 300 pieces of a few words each.
fake::Answer recorded() {
  fake::Answer a;
  for (int i = 0; i < 300; ++i) a.text.push_back("piece " + std::to_string(i) + " of the answer, ");
  a.input_tokens = 812;
  a.output_tokens = 2400;
  return a;
}

// Milliseconds to the first text; the whole text is checked.
double ours(const std::string& url, const std::string& expected) {
  const auto t0 = Clock::now();
  orv_ai::http::ConnOpts o;
  auto session = orv_ai::http::Session::make(o, url);
  if (!session) std::abort();
  orv_ai::http::Request req;
  req.url = url;
  req.body = R"({"model":"m","stream":true})";
  req.headers.push_back({"content-type", orv_http::Secret("application/json")});
  orv_ai::provider::Decoder decoder(orv_ai::ProviderKind::OpenAi);
  std::optional<double> first;
  std::string text;
  const auto end = session->run(req, false, [&](const orv_ai::http::Frame& f) {
    for (const auto& e : decoder.event(std::get<orv_ai::http::frame::Data>(f).text)) {
      if (const auto* t = std::get_if<orv_ai::event::Text>(&e)) {
        if (!first) first = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        text += t->text;
      }
    }
  });
  if (!std::holds_alternative<orv_ai::http::end::Finished>(end) || !first || text != expected) std::abort();
  return *first;
}

double curl(const std::string& url, const std::filesystem::path& out, const std::string& expected_body) {
  const std::string cmd = "curl -N -s -o '" + out.string() +
                          "' -w '%{time_starttransfer}' -X POST -H 'content-type: application/json' "
                          "--data '{\"model\":\"m\",\"stream\":true}' '" + url + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) std::abort();
  char buf[64] = {};
  const auto n = std::fread(buf, 1, sizeof buf - 1, p);
  if (pclose(p) != 0 || n == 0) std::abort();
  if (test_support::read_file(out) != expected_body) std::abort();
  return std::strtod(buf, nullptr) * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const auto answer = recorded();
  std::string expected;
  for (const auto& t : answer.text) expected += t;
  const auto body = fake::stream_body(fake::Dialect::OpenAi, answer);
  fake::Provider provider(answer);
  const auto url = provider.url("/v1/chat/completions");
  test_support::ScratchDir dir("ai-first-token");
  const auto out = dir / "answer";

  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      a.push_back(ours(url, expected));
      b.push_back(curl(url, out, body));
    } else {
      b.push_back(curl(url, out, body));
      a.push_back(ours(url, expected));
    }
  }
  const double am = percentile(a, 50), bm = percentile(b, 50);
  const double a95 = percentile(a, 95), b95 = percentile(b, 95);
  std::printf("first token, %d rounds, %zu-byte answer\n", rounds, body.size());
  std::printf("  session + decoder: median %.3f ms, p95 %.3f ms\n", am, a95);
  std::printf("  curl -N:           median %.3f ms, p95 %.3f ms\n", bm, b95);
  std::printf("  ratio (ours / curl): median %.2f, p95 %.2f\n", am / bm, a95 / b95);
  return 0;
}
