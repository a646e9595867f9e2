// Time from ai:send to the first streamed text event of the answer, run by
// hand: the whole back end on a scratch data folder sends a fresh preview
// to the fake provider, which replays one recorded OpenAI-style answer; the
// peer is `curl -N`'s time_starttransfer posting the same body to the same
// fake. Rounds alternate which goes first; our streamed text and curl's body
// are both checked against the recorded answer. The emitter merges chunks for
// 50 ms, which is the aim's allowance over curl.
//
// usage: orv-ai-send-first-text-bench [rounds (50)]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "orv_api/api.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_vault_testing/memory_backend.hpp"
#include "stats.hpp"
#include "test_support/fake_provider.hpp"
#include "test_support/scratch.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using orv_core::Json;
namespace fake = test_support::fake;

double percentile(std::vector<double> v, std::size_t pct) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * pct / 100)];
}

// Keeps the time of the first text event and the whole text of each request.
class StreamSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view, std::vector<Json>) override {}
  void emit_to(std::string_view, std::string_view event, std::vector<Json> args) override {
    if (event != "ai:stream" || args.empty()) return;
    const Json& e = args[0];
    std::lock_guard lock(mu_);
    if (e["requestId"] != request_) return;
    if (e["kind"] == "text") {
      if (!first_) first_ = Clock::now();
      text_ += e["text"].get<std::string>();
    } else if (e["kind"] == "done") {
      done_ = true;
      status_ = e["status"];
    }
    cv_.notify_all();
  }
  void expect(std::string request) {
    std::lock_guard lock(mu_);
    request_ = std::move(request);
    first_.reset();
    text_.clear();
    done_ = false;
  }
  // The first text's time and the whole text, once done.
  std::pair<Clock::time_point, std::string> wait() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return done_; }) || !first_ || status_ != "ok") std::abort();
    return {*first_, text_};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string request_;
  std::optional<Clock::time_point> first_;
  std::string text_;
  std::string status_;
  bool done_ = false;
};

fake::Answer recorded() {
  fake::Answer a;
  for (int i = 0; i < 300; ++i) a.text.push_back("piece " + std::to_string(i) + " of the answer, ");
  return a;
}

Json must(orv_api::Api& api, std::string_view channel, std::vector<Json> args) {
  auto r = api.call_from("main", channel, std::move(args));
  if (!r) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(channel.size()), channel.data(), r.error().message.c_str());
    std::abort();
  }
  return *r;
}

double ours(orv_api::Api& api, StreamSink& sink, int round, const std::string& expected) {
  Json p = must(api, "ai:preview",
                {Json{{"conversationId", "c" + std::to_string(round)}, {"purpose", "chat"}, {"question", "Go on."}}});
  if (p["ok"] != true) std::abort();
  sink.expect("");
  const auto t0 = Clock::now();
  Json sent = must(api, "ai:send", {p["preview"]["previewId"], p["preview"]["sha256"]});
  if (sent["ok"] != true) std::abort();
  sink.expect(sent["requestId"]);
  auto [first, text] = sink.wait();
  if (text != expected) std::abort();
  return std::chrono::duration<double, std::milli>(first - t0).count();
}

double curl(const std::string& url, const std::filesystem::path& body_file, const std::filesystem::path& out,
            const std::string& expected_body) {
  const std::string cmd = "curl -N -s -o '" + out.string() +
                          "' -w '%{time_starttransfer}' -X POST -H 'content-type: application/json' --data-binary @'" +
                          body_file.string() + "' '" + url + "'";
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
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  const auto answer = recorded();
  std::string expected;
  for (const auto& t : answer.text) expected += t;
  const auto body = fake::stream_body(fake::Dialect::OpenAi, answer);
  fake::Provider provider(answer);
  test_support::ScratchDir dir("ai-send-first-text");
  const auto data = dir / "data";
  std::filesystem::create_directories(data);
  test_support::write_file(data / "servers.json", R"({"groups":[],"servers":[]})");
  test_support::write_file(data / "settings.json", R"({"ui":{"language":"en"},"ai":{"enabled":true}})");
  orv_api::ApiOptions options;
  options.policy_path = dir / "no-policy" / "policy.json";
  options.apply_language = false;
  options.os_store = orv_vault::fakes::memory_store();
  options.vault_kdf = orv_vault::vault::KdfCost{1024, 8, 1};
  auto sink = std::make_shared<StreamSink>();
  auto opened = orv_api::Api::open_with(data, sink, std::move(options));
  if (!opened) return 1;
  auto api = std::move(*opened);
  must(*api, "ai:saveProfile", {Json{{"provider", "openaiCompatible"}, {"baseUrl", provider.url("/v1")}, {"model", "m"}}});

  // The peer posts what our side sends.
  ours(*api, *sink, -1, expected);
  const auto body_file = dir / "request.json";
  test_support::write_file(body_file, provider.requests().back().body);
  const auto out = dir / "answer";
  const auto url = provider.url("/v1/chat/completions");

  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      a.push_back(ours(*api, *sink, i, expected));
      b.push_back(curl(url, body_file, out, body));
    } else {
      b.push_back(curl(url, body_file, out, body));
      a.push_back(ours(*api, *sink, i, expected));
    }
  }
  api->shutdown();
  const double am = bench::median(a), bm = bench::median(b);
  const double a95 = percentile(a, 95), b95 = percentile(b, 95);
  std::printf("ai:send to the first streamed text, %d rounds, %zu-byte answer\n", rounds, body.size());
  std::printf("  back end:  median %.3f ms, p95 %.3f ms\n", am, a95);
  std::printf("  curl -N:   median %.3f ms, p95 %.3f ms\n", bm, b95);
  std::printf("  difference: median %.3f ms, p95 %.3f ms; ratio median %.2f\n", am - bm, a95 - b95, am / bm);
  return 0;
}
