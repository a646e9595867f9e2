// Shared by the HTTP session's tests: options with short limits, requests,
// and a run that keeps every frame and says how it ended.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "orv_ai/http.hpp"
#include "test_support/fake_provider.hpp"
#include "test_support/http_server.hpp"

namespace orv_ai::http::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::HttpServer;

inline ConnOpts limits(std::chrono::milliseconds first_byte, std::chrono::milliseconds idle,
                       std::chrono::milliseconds total) {
  ConnOpts o;
  o.connect = 5s;
  o.first_byte = first_byte;
  o.idle = idle;
  o.total = total;
  return o;
}

inline ConnOpts roomy() { return limits(20s, 20s, 60s); }

inline Request post(std::string url, std::string body = "{}") {
  Request r;
  r.url = std::move(url);
  r.method = Method::Post;
  r.body = std::move(body);
  r.headers.push_back({"content-type", orv_http::Secret("application/json")});
  return r;
}

// "finished", "cancelled", "deadline:<phase>", "status:<n>", "failed:<code>".
inline std::string said(const End& end) {
  if (std::holds_alternative<end::Finished>(end)) return "finished";
  if (std::holds_alternative<end::Cancelled>(end)) return "cancelled";
  if (const auto* d = std::get_if<end::Deadline>(&end)) return "deadline:" + std::string(name(d->phase));
  if (const auto* s = std::get_if<end::Status>(&end)) return "status:" + std::to_string(s->status);
  return "failed:" + std::string(code_name(std::get<end::Failed>(end).error.code));
}

struct Outcome {
  End end = end::Finished{};
  std::vector<std::string> data;  // Data frames
  std::string bytes;              // Bytes frames joined
  std::size_t largest_chunk = 0;
  std::chrono::milliseconds took{0};
};

inline Outcome run(Session& session, const Request& request, bool raw = false) {
  Outcome r;
  const auto t0 = Clock::now();
  r.end = session.run(request, raw, [&](const Frame& f) {
    if (const auto* d = std::get_if<frame::Data>(&f)) {
      r.data.emplace_back(d->text);
    } else {
      const auto& b = std::get<frame::Bytes>(f).bytes;
      r.bytes.append(b);
      r.largest_chunk = std::max(r.largest_chunk, b.size());
    }
  });
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  return r;
}

inline Session session(ConnOpts options = roomy(), std::string url = "http://127.0.0.1/") {
  auto s = Session::make(std::move(options), url);
  EXPECT_TRUE(s) << (s ? "" : s.error().message);
  return std::move(*s);
}

}  // namespace orv_ai::http::testing
