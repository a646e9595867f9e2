#include <gtest/gtest.h>

#include "orv_api/batch/request.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"

namespace {

using orv_api::batch::parse_request;
using orv_api::batch::Request;
using orv_core::Json;

class BatchRequest : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }

  static Request parsed(std::string_view text, std::uint32_t cap = 50) {
    auto r = parse_request("batch:preview", *orv_core::json::parse(text), cap);
    EXPECT_TRUE(r.has_value()) << text;
    return r.value_or(Request{});
  }
};

TEST_F(BatchRequest, UnreadableRequestsAreBadArgsWithOneMessage) {
  for (const char* text : {"null", "{}", "[]", "5", R"({"serverIds":"a"})", R"({"serverIds":[1]})",
                           R"({"serverIds":[],"command":null})", R"({"serverIds":[],"command":3})",
                           R"({"serverIds":[],"cwd":null})", R"({"serverIds":[],"script":null})",
                           R"({"serverIds":[],"pty":null})", R"({"serverIds":[],"concurrency":"4"})",
                           R"({"serverIds":[],"vars":{"a":1}})", R"({"serverIds":[],"rolling":[]})",
                           R"({"serverIds":[],"rolling":{"batchSize":"2"}})",
                           R"({"serverIds":[],"parentJobId":5})", R"([[],"",false,{},null,null,"",false,null,null,null,null,1])",
                           // The server would cut each of these at the NUL.
                           R"({"serverIds":[],"command":"ls\u0000rm"})", R"({"serverIds":[],"cwd":"/a\u0000b"})",
                           R"({"serverIds":[],"vars":{"x":"a\u0000"}})", R"({"serverIds":[],"vars":{"x\u0000":"a"}})",
                           R"({"serverIds":[],"script":true,"command":"echo\u0000"})"}) {
    auto r = parse_request("batch:run", *orv_core::json::parse(text), 50);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().code, "bad_args");
    EXPECT_EQ(r.error().message, "Invalid call (batch:run): The request format is not valid.") << text;
  }
}

TEST_F(BatchRequest, BoundsAndDefaultsByTable) {
  struct Case {
    const char* text;
    std::uint32_t cap;
    std::uint32_t concurrency;
    std::uint32_t timeout;
  };
  const Case cases[] = {
      {R"({"serverIds":[]})", 50, 10, 60},
      {R"({"serverIds":[],"concurrency":80})", 50, 50, 60},
      {R"({"serverIds":[],"concurrency":7.9})", 50, 7, 60},
      {R"({"serverIds":[],"concurrency":0})", 50, 10, 60},
      {R"({"serverIds":[],"concurrency":-3})", 50, 10, 60},
      {R"({"serverIds":[],"concurrency":null})", 4, 4, 60},
      {R"({"serverIds":[],"concurrency":9})", 4, 4, 60},
      {R"({"serverIds":[],"concurrency":9})", 0, 1, 60},
      {R"({"serverIds":[],"timeoutSec":0.5})", 50, 10, 1},
      {R"({"serverIds":[],"timeoutSec":2.5})", 50, 10, 3},
      {R"({"serverIds":[],"timeoutSec":3600.4})", 50, 10, 3600},
      {R"({"serverIds":[],"timeoutSec":-5})", 50, 10, 1},
      {R"({"serverIds":[],"timeoutSec":7200})", 50, 10, 3600},
  };
  for (const auto& c : cases) {
    const Request r = parsed(c.text, c.cap);
    EXPECT_EQ(r.concurrency, c.concurrency) << c.text;
    EXPECT_EQ(r.timeout_sec, c.timeout) << c.text;
  }
}

TEST_F(BatchRequest, IdsTextsRollingAndConfirmation) {
  const Request r = parsed(R"({"serverIds":["a",""," a","b","a"],"command":"  ls  ","cwd":" \t/srv/app \u3000",
    "rolling":{},"confirmCount":12.5,"parentJobId":"   ","guardCheckId":"  g1 ","extra":1})");
  EXPECT_EQ(r.server_ids, (std::vector<std::string>{"a", " a", "b"}));
  EXPECT_EQ(r.command, "  ls  ");
  EXPECT_EQ(r.cwd, "/srv/app");
  ASSERT_TRUE(r.rolling);
  EXPECT_EQ(r.rolling->batch_size, 1u);
  EXPECT_EQ(r.rolling->max_failures, 0u);
  EXPECT_EQ(r.confirm_count, 13);
  EXPECT_FALSE(r.parent_job_id);
  EXPECT_EQ(r.guard_check_id, "g1");

  const Request big = parsed(R"({"serverIds":[],"rolling":{"batchSize":200,"maxFailures":5000},"confirmCount":-0.4,
    "parentJobId":")" + std::string(100, 'p') + R"("})");
  EXPECT_EQ(big.rolling, (orv_api::batch::Rolling{50, 1000}));
  EXPECT_EQ(big.confirm_count, 0);
  EXPECT_EQ(big.parent_job_id, std::string(64, 'p'));
  // The wave size follows the cap, not the request's concurrency.
  EXPECT_EQ(parsed(R"({"serverIds":[],"concurrency":2,"rolling":{"batchSize":8,"maxFailures":-1}})").rolling,
            (orv_api::batch::Rolling{8, 0}));
  EXPECT_FALSE(parsed(R"({"serverIds":[],"rolling":null})").rolling);
  // A 64-character id of multi-byte letters is cut by characters.
  std::string id;
  for (int i = 0; i < 70; ++i) id += "\xea\xb0\x80";
  EXPECT_EQ(parsed(R"({"serverIds":[],"guardCheckId":")" + id + R"("})").guard_check_id, id.substr(0, 64 * 3));
}

TEST_F(BatchRequest, PositionalArrayReadsInDeclaredOrder) {
  const Request r = parsed(R"([["s1"],"uptime",true,{"v":"1"},3,20,"/tmp",true])");
  EXPECT_EQ(r.server_ids, std::vector<std::string>{"s1"});
  EXPECT_EQ(r.command, "uptime");
  EXPECT_TRUE(r.script);
  EXPECT_EQ(r.vars.at("v"), "1");
  EXPECT_EQ(r.concurrency, 3u);
  EXPECT_EQ(r.timeout_sec, 20u);
  EXPECT_EQ(r.cwd, "/tmp");
  EXPECT_TRUE(r.pty);
}

TEST_F(BatchRequest, StoredFormRoundTripsAndKeepsEightKeysWhenBare) {
  const Request bare = parsed(R"({"serverIds":["a"],"vars":{"b":"2","a":"1"}})");
  const Json stored = bare.to_json();
  EXPECT_EQ(stored.size(), 8u);
  EXPECT_EQ(orv_core::json::to_ordered(stored),
            R"({"serverIds":["a"],"command":"","script":false,"vars":{"a":"1","b":"2"},"concurrency":10,)"
            R"("timeoutSec":60,"cwd":"","pty":false})");
  EXPECT_EQ(Request::from_json(stored), bare);

  const Request full = parsed(R"({"serverIds":["a"],"rolling":{"batchSize":3,"maxFailures":1},"confirmCount":-7,
    "parentJobId":"p","guardCheckId":"g"})");
  EXPECT_EQ(Request::from_json(full.to_json()), full);
}

TEST_F(BatchRequest, StrictStoredReader) {
  EXPECT_TRUE(Request::from_json(*orv_core::json::parse(R"({"serverIds":[]})")));
  for (const char* text : {R"({})", R"({"serverIds":[],"concurrency":1.5})", R"({"serverIds":[],"timeoutSec":-1})",
                           R"({"serverIds":[],"concurrency":4294967296})", R"({"serverIds":[],"rolling":{"batchSize":1}})",
                           R"({"serverIds":[],"command":null})", R"({"serverIds":[],"confirmCount":1.5})"}) {
    EXPECT_FALSE(Request::from_json(*orv_core::json::parse(text))) << text;
  }
  const auto absent = Request::from_json(*orv_core::json::parse(R"({"serverIds":[],"confirmCount":null})"));
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->concurrency, 0u);
  EXPECT_FALSE(absent->confirm_count);
}

}  // namespace
