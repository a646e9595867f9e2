/*
 * Checks queries, facets, recording lookups and exports against day files that a real logger has
 * written to a temporary folder. The fixture writes seven events over three days with a clock
 * moved by hand, and flushes them before a test body runs. The tests then read that folder through
 * the query and export functions and compare with literal results. Adding or reordering an event
 * in SetUp therefore shifts counts and expected lists in several tests.
 */
#include "orv_log/query.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orv_log/export.hpp"
#include "orv_log/logger.hpp"
#include "orv_log/verify.hpp"
#include "support.hpp"

namespace orv_log {
namespace {

using orv_core::Json;
using orv_core::audit::AuditFields;
using orv_core::audit::Level;

Json server(const char* id, const char* name) {
  return Json{{"id", id}, {"name", name}, {"host", std::string(name) + ".lan"}, {"port", 22}};
}

// Three days of events: day 1 on server s1, day 2 on s2, day 3 mixed.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Declared before the logger because clock.fn() keeps a pointer to this object. Starting at
    // noon, the events fall at 12:00 to 12:02 on day 1, 12:03 and 12:04 on day 2, and 12:05 and
    // 12:06 on day 3, so none comes near midnight.
    testing::TestClock clock(testing::local_noon(2025, 5, 1));
    logger::LoggerOptions opts;
    opts.clock = clock.fn();
    logger::AuditLogger log(tmp.path(), "u", std::nullopt, nullptr, opts);
    logger::LogConfig cfg;
    cfg.hash_chain = false;
    log.configure(cfg);
    auto add = [&](Level level, const char* name, const char* sid, const char* conn, Json detail) {
      AuditFields f;
      // The second character of the id picks the name: "s1" gives alpha, "s2" gives beta. With a
      // null id the record carries no server at all.
      if (sid) f.server = server(sid, sid[1] == '1' ? "alpha" : "beta");
      if (conn) f.conn_id = conn;
      f.detail = std::move(detail);
      log.log(level, name, std::move(f));
      // Gives each record its own time, so newest-first and oldest-first have one right answer.
      clock.advance(std::chrono::minutes(1));
    };
    add(Level::Info, "ssh.connect", "s1", "c1", Json{{"note", "first"}});
    add(Level::Warn, "ssh.hostKey", "s1", "c1", Json::object());
    add(Level::Info, "session.record.start", "s1", "c1", Json{{"file", "2025-05-01_a.cast"}});
    clock.advance(std::chrono::hours(24));
    add(Level::Error, "ssh.fail", "s2", "c2", Json{{"why", "Refused"}});
    add(Level::Info, "session.record.start", "s2", "c2", Json{{"file", "2025-05-02_b.cast"}});
    clock.advance(std::chrono::hours(24));
    add(Level::Info, "theme.save", nullptr, nullptr, Json{{"name", "Dark, \"blue\""}});
    add(Level::Info, "ssh.connect", "s2", "c3", Json{{"cmd", "=HYPERLINK(1)"}});
    log.flush();
  }

  std::vector<std::string> names(const types::LogQuery& q) {
    std::vector<std::string> out;
    for (const auto& e : query::query_logs(tmp.path(), q).events) out.push_back(e["event"]);
    return out;
  }

  testing::TempDir tmp;
};

TEST_F(QueryTest, FiltersNewestFirst) {
  struct Case {
    Json query;
    std::vector<std::string> expected;
  };
  // A level is a minimum: "warn" also returns the error event ssh.fail. Text matches without
  // regard to case, and equal from and to dates select that whole day. Taken as plain text,
  // "2025-5-02" would sort after every day here and return nothing, so getting two results shows
  // that the bound was dropped.
  const Case cases[] = {
      {Json::object(),
       {"ssh.connect", "theme.save", "session.record.start", "ssh.fail", "session.record.start", "ssh.hostKey",
        "ssh.connect"}},
      {Json{{"text", "REFUSED"}}, {"ssh.fail"}},
      {Json{{"events", {"ssh.connect", "ssh.fail"}}}, {"ssh.connect", "ssh.fail", "ssh.connect"}},
      {Json{{"event", "theme.save"}}, {"theme.save"}},
      {Json{{"level", "warn"}}, {"ssh.fail", "ssh.hostKey"}},
      {Json{{"serverIds", {"s2"}}}, {"ssh.connect", "session.record.start", "ssh.fail"}},
      {Json{{"connId", "c1"}, {"level", "warn"}}, {"ssh.hostKey"}},
      {Json{{"connId", "c1"}, {"level", "info"}}, {"session.record.start", "ssh.hostKey", "ssh.connect"}},
      {Json{{"from", "2025-05-02"}, {"to", "2025-05-02"}}, {"session.record.start", "ssh.fail"}},
      {Json{{"from", "2025-5-02"}, {"limit", 2}}, {"ssh.connect", "theme.save"}},  // a bad day is ignored
      {Json{{"serverIds", "s9"}, {"events", 5}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(types::LogQuery::from_json(c.query)), c.expected) << c.query.dump();
  }
  // Seven events match, so a limit of 3 leaves some behind while a limit of exactly 7 does not:
  // more means that further matches exist, not that the limit was reached.
  auto limited = query::query_logs(tmp.path(), types::LogQuery::from_json(Json{{"limit", 3}}));
  EXPECT_TRUE(limited.more);
  EXPECT_EQ(types::to_json(limited)["count"], 3);
  EXPECT_FALSE(query::query_logs(tmp.path(), types::LogQuery::from_json(Json{{"limit", 7}})).more);
}

TEST_F(QueryTest, FacetsAndEventNames) {
  auto f = query::facets(tmp.path(), types::LogQuery::from_json(Json{{"level", "error"}}));
  EXPECT_EQ(f.total, 7u);  // only the date range counts
  auto j = types::to_json(f);
  EXPECT_EQ(j["levels"], (Json{{"debug", 0}, {"info", 5}, {"warn", 1}, {"error", 1}}));
  // Both names occur twice, and the tie is settled by name.
  EXPECT_EQ(j["events"][0], (Json{{"name", "session.record.start"}, {"count", 2}}));
  EXPECT_EQ(j["events"][1], (Json{{"name", "ssh.connect"}, {"count", 2}}));
  EXPECT_EQ(j["servers"][0], (Json{{"id", "s1"}, {"name", "alpha"}, {"host", "alpha.lan"}, {"count", 3}}));
  EXPECT_EQ(j["servers"].size(), 2u);

  EXPECT_THAT(query::event_names(tmp.path(), types::LogQuery::from_json(Json{{"to", "2025-05-01"}})),
              ::testing::ElementsAre("session.record.start", "ssh.connect", "ssh.hostKey"));
}

TEST_F(QueryTest, RecordingConnIdsComeFromRecordStartEvents) {
  auto ids = query::recording_conn_ids(tmp.path(), "2025-05-01", "2025-05-02");
  EXPECT_EQ(ids, (std::map<std::string, std::string>{{"2025-05-01_a.cast", "c1"}, {"2025-05-02_b.cast", "c2"}}));
  // Day 3 has no record start, and the range may run past the last day file.
  EXPECT_TRUE(query::recording_conn_ids(tmp.path(), "2025-05-03", "2025-05-09").empty());
}

TEST_F(QueryTest, ExportsInEachFormatOldestFirst) {
  auto q = types::LogQuery::from_json(Json{{"from", "2025-05-03"}});
  std::size_t n = 0;
  auto jsonl = exporter::render(tmp.path(), q, exporter::Format::Jsonl, &n);
  EXPECT_EQ(n, 2u);
  // Day 3 is the last day, so an open-ended query from it selects exactly this one file.
  auto day3 = testing::read_file(dayfile::list(tmp.path(), "2025-05-03")[0].path);
  EXPECT_EQ(jsonl, day3);  // lines unchanged

  auto json = exporter::render(tmp.path(), q, exporter::Format::Json);
  auto doc = orv_core::json::parse(json);
  ASSERT_TRUE(doc && doc->is_array());
  EXPECT_EQ((*doc)[0]["event"], "theme.save");
  EXPECT_NE(json.find("\n  {\n    \"ts\""), std::string::npos);
  EXPECT_EQ(exporter::render(tmp.path(), types::LogQuery::from_json(Json{{"text", "zzz"}}), exporter::Format::Json),
            "[]");

  auto csv = exporter::render(tmp.path(), q, exporter::Format::Csv);
  std::vector<std::string> rows;
  // Every row must end in CRLF, the last one too, because at moves two characters past each match.
  for (std::size_t at = 0; at < csv.size();) {
    auto end = csv.find("\r\n", at);
    rows.push_back(csv.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "ts,level,event,server,host,port,user,connId,detail");
  // CSV doubles every quote of the JSON detail, so an escaped quote keeps its backslash and gains
  // a second quote. The five empty cells are server, host, port, user and connId.
  EXPECT_THAT(rows[1], ::testing::EndsWith(R"x(,info,theme.save,,,,,,"{""name"":""Dark, \""blue\""""}")x"));
  EXPECT_THAT(rows[2], ::testing::EndsWith(R"x(,info,ssh.connect,beta,beta.lan,22,,c3,"{""cmd"":""=HYPERLINK(1)""}")x"));
}

TEST_F(QueryTest, CsvCellsThatLookLikeFormulasAreDefused) {
  testing::TempDir other;
  {
    logger::AuditLogger log(other.path(), "u", std::nullopt, nullptr);
    logger::LogConfig cfg;
    cfg.hash_chain = false;
    log.configure(cfg);
    AuditFields f;
    // A spreadsheet reads a leading equals sign as a formula; the export must put an apostrophe
    // before it to make the cell text.
    f.conn_id = "=cmd|' /C calc'!A0";
    log.info("x.y", std::move(f));
    log.flush();
  }
  auto csv = exporter::render(other.path(), {}, exporter::Format::Csv);
  EXPECT_NE(csv.find(",'=cmd|' /C calc'!A0,"), std::string::npos);
}

TEST_F(QueryTest, ExportFileNamesAndFormats) {
  using exporter::Format;
  EXPECT_EQ(exporter::parse_format("csv"), Format::Csv);
  EXPECT_EQ(exporter::parse_format("JSON"), std::nullopt);
  EXPECT_EQ(exporter::extension(Format::Jsonl), "jsonl");
  auto q = [](Json j) { return types::LogQuery::from_json(j); };
  // The third argument names the file only when the query has no date; with one, "x" is not used.
  EXPECT_EQ(exporter::file_name(q(Json::object()), Format::Csv, "2025-06-01"), "varnhelm-audit-2025-06-01.csv");
  EXPECT_EQ(exporter::file_name(q(Json{{"from", "2025-05-01"}, {"to", "2025-05-03"}}), Format::Json, "x"),
            "varnhelm-audit-2025-05-01_2025-05-03.json");
  EXPECT_EQ(exporter::file_name(q(Json{{"to", "2025-05-03"}}), Format::Jsonl, "x"), "varnhelm-audit-2025-05-03.jsonl");

  auto path = tmp.path() / "export.jsonl";
  auto summary = exporter::export_to(tmp.path(), {}, Format::Jsonl, path);
  ASSERT_TRUE(summary);
  auto j = exporter::to_json(*summary);
  EXPECT_EQ(j["count"], 7);
  EXPECT_EQ(j["format"], "jsonl");
  EXPECT_EQ(j["bytes"], testing::read_file(path).size());
  EXPECT_FALSE(exporter::export_to(tmp.path(), {}, Format::Jsonl, path / "x.jsonl"));  // under a file
}

}  // namespace
}  // namespace orv_log
