/*
 * Tests the audit interface: the order and texts of the levels, how optional fields are added to a
 * JSON event, and that the shorthands reach log() with the right level. RecordingAudit stands in
 * for a real sink and keeps what it is given for the checks.
 */
#include "orv_core/audit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orv_core::Json;
using orv_core::audit::Audit;
using orv_core::audit::AuditFields;
using orv_core::audit::Level;

TEST(AuditLevel, OrderedWithEventTexts) {
  EXPECT_LT(Level::Debug, Level::Info);
  EXPECT_LT(Level::Info, Level::Warn);
  EXPECT_LT(Level::Warn, Level::Error);
  EXPECT_EQ(orv_core::audit::as_str(Level::Debug), "debug");
  EXPECT_EQ(orv_core::audit::as_str(Level::Info), "info");
  EXPECT_EQ(orv_core::audit::as_str(Level::Warn), "warn");
  EXPECT_EQ(orv_core::audit::as_str(Level::Error), "error");
}

// Comparing the dumped text checks the order of members as well as their values, and shows that
// unset fields leave no null entries behind.
TEST(AuditFields, DetailAloneAddsOnlyDetailMember) {
  Json event = {{"event", "ui.reload"}};
  orv_core::audit::detail(Json{{"window", "main"}}).add_to(event);
  EXPECT_EQ(event.dump(), R"({"event":"ui.reload","detail":{"window":"main"}})");
}

TEST(AuditFields, PresentFieldsBecomeMembersInOrder) {
  AuditFields fields{.conn_id = "c1",
                     .server = Json{{"id", "s"}, {"name", "web"}, {"host", "h"}, {"port", 22}},
                     .user = Json{{"username", "root"}},
                     .detail = Json{{"purpose", "shell"}}};
  Json event = Json::object();
  fields.add_to(event);
  EXPECT_EQ(event.dump(),
            R"({"connId":"c1","server":{"id":"s","name":"web","host":"h","port":22},)"
            R"("user":{"username":"root"},"detail":{"purpose":"shell"}})");

  // With no field set, the event must stay an empty object.
  Json empty = Json::object();
  AuditFields{}.add_to(empty);
  EXPECT_EQ(empty.dump(), "{}");
}

// Changes the copy in three ways, inside nested JSON, in a set field and in an unset one, and
// expects none of them to show in the original.
TEST(AuditFields, CloneIsIndependent) {
  AuditFields original{.conn_id = "c1", .detail = Json{{"n", 1}}};
  AuditFields copy = original.clone();
  (*copy.detail)["n"] = 2;
  copy.conn_id = "c2";
  copy.user = Json{{"username", "u"}};
  EXPECT_EQ((*original.detail)["n"], 1);
  EXPECT_EQ(*original.conn_id, "c1");
  EXPECT_FALSE(original.user.has_value());
}

struct Recorded {
  Level level;
  std::string event;
  AuditFields fields;
};

// Copies the event name into a string, as the view is only sure to be valid during the call.
class RecordingAudit : public Audit {
 public:
  void log(Level level, std::string_view event, AuditFields fields) override {
    seen.push_back({level, std::string(event), std::move(fields)});
  }
  std::vector<Recorded> seen;
};

TEST(Audit, ShorthandsLogAtTheirLevel) {
  RecordingAudit audit;
  // Calls go through the base class, so they test its shorthands, which end in the overridden
  // log().
  Audit& sink = audit;
  sink.info("a.info", orv_core::audit::detail(Json{{"k", "i"}}));
  sink.warn("a.warn", AuditFields{.conn_id = "w"});
  sink.error("a.error", {});
  // ASSERT stops the test here on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(audit.seen.size(), 3u);
  EXPECT_EQ(audit.seen[0].level, Level::Info);
  EXPECT_EQ(audit.seen[0].event, "a.info");
  EXPECT_EQ((*audit.seen[0].fields.detail)["k"], "i");
  EXPECT_EQ(audit.seen[1].level, Level::Warn);
  EXPECT_EQ(*audit.seen[1].fields.conn_id, "w");
  EXPECT_EQ(audit.seen[2].level, Level::Error);
  EXPECT_EQ(audit.seen[2].event, "a.error");
}

}  // namespace
