#include <gtest/gtest.h>

#include "orv_api/batch/rows.hpp"
#include "orv_api/batch_history/store.hpp"
#include "orv_core/json.hpp"

namespace {

using namespace orv_api::batch;
using orv_api::batch_history::output_hash;
using orv_api::batch_history::status_counts;
using orv_core::Json;

Json parse(std::string_view t) { return *orv_core::json::parse(t); }

TEST(BatchRows, JsonFormWritesThirteenKeysAndHashOnlyWhenSet) {
  Row r;
  r.server_id = "s1";
  r.name = "web";
  r.host = "h";
  EXPECT_EQ(orv_core::json::to_ordered(r.to_json()),
            R"({"serverId":"s1","name":"web","host":"h","status":"waiting","exitCode":null,"signal":null,)"
            R"("durationMs":null,"stdout":"","stderr":"","stdoutTruncated":false,"stderrTruncated":false,)"
            R"("error":null,"skip":null})");
  r.status = Status::Skipped;
  r.skip = SkipReason::JumpHostKeyUnknown;
  r.exit_code = 4294967295u;
  r.duration_ms = 12;
  r.output_hash = "ab";
  const Json j = r.to_json();
  EXPECT_EQ(j.size(), 14u);
  EXPECT_EQ(j["skip"], "jumpHostKeyUnknown");
  EXPECT_EQ(Row::from_json(j), r);
}

TEST(BatchRows, ReaderRules) {
  const auto lean = Row::from_json(parse(R"({"serverId":"a","name":"n","host":"h","status":"ok","x":1})"));
  ASSERT_TRUE(lean);
  EXPECT_EQ(lean->stdout_text, "");
  EXPECT_FALSE(lean->stdout_truncated);
  EXPECT_FALSE(lean->exit_code);
  const auto positional = Row::from_json(parse(R"(["a","n","h",{"failed":null},1,"TERM"])"));
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->status, Status::Failed);
  EXPECT_EQ(positional->signal, "TERM");
  EXPECT_EQ(Row::from_json(parse(R"({"serverId":"a","name":"n","host":"h","status":"skipped","skip":{"policy":null}})"))
                ->skip,
            SkipReason::Policy);
  for (const char* bad : {R"({"serverId":"a","name":"n","status":"ok"})",
                          R"({"serverId":"a","name":"n","host":"h","status":"canceled"})",
                          R"({"serverId":"a","name":"n","host":"h","status":"ok","exitCode":-1})",
                          R"({"serverId":"a","name":"n","host":"h","status":"ok","exitCode":1.5})",
                          R"({"serverId":"a","name":"n","host":"h","status":"ok","stdout":null})",
                          R"({"serverId":"a","name":"n","host":"h","status":"ok","skip":"nope"})",
                          R"({"serverId":"a","name":"n","host":"h","status":{"ok":1}})"}) {
    EXPECT_FALSE(Row::from_json(parse(bad))) << bad;
  }
}

TEST(BatchRows, OrderOfStatuses) {
  EXPECT_FALSE(is_final(Status::Running));
  EXPECT_TRUE(is_final(Status::Ok));
  EXPECT_TRUE(is_failure(Status::Timeout));
  EXPECT_FALSE(is_failure(Status::Cancelled));
  EXPECT_EQ(name_of(Status::Cancelled), "cancelled");
  EXPECT_EQ(name_of(SkipReason::JumpFailed), "jumpFailed");
}

TEST(BatchRows, OutputHashAndCounts) {
  Row empty;
  EXPECT_EQ(output_hash(empty), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");  // one zero byte
  Row a, b;
  a.stdout_text = "a";
  a.stderr_text = std::string(1, '\0');
  b.stdout_text = std::string("a\0", 2);
  EXPECT_EQ(output_hash(a), output_hash(b));
  EXPECT_EQ(output_hash(a).size(), 64u);

  std::vector<Row> rows(6);
  for (int i = 0; i < 3; ++i) rows[i].status = Status::Ok;
  rows[3].status = Status::Failed;
  rows[4].status = rows[5].status = Status::Skipped;
  EXPECT_EQ(orv_core::json::to_ordered(orv_api::batch_history::counts_json(status_counts(rows))),
            R"({"failed":1,"ok":3,"skipped":2})");
  EXPECT_TRUE(status_counts({}).empty());
}

}  // namespace
