#include <gtest/gtest.h>

#include "live.hpp"
#include "orv_api/batch/service.hpp"
#include "test_support/wait.hpp"

namespace {

using orv_core::Json;
using test_support::eventually;

class BatchService : public batchtest::BatchLive {};

TEST_F(BatchService, RunsOnARealServerAndEndsEachRowByItsOutcome) {
  start();
  const Json job = run(request("printf 'hi\\n'; printf 'oops' >&2; exit 3",
                               Json{{"serverIds", Json::array({"s", "gone"})}}));
  ASSERT_EQ(job["results"].size(), 2u);
  const Json& row = job["results"][0];
  EXPECT_EQ(row["status"], "failed");
  EXPECT_EQ(row["exitCode"], 3);
  EXPECT_EQ(row["stdout"], "hi\n");
  EXPECT_EQ(row["stderr"], "oops");
  EXPECT_EQ(row["error"], nullptr);
  EXPECT_EQ(job["results"][1]["skip"], "notFound");

  // The run marked the server's vault account used.
  const auto used = core()->vault->find_for("s", user);
  ASSERT_TRUE(used);
  EXPECT_TRUE(used->last_used_at);

  const Json ok = run(request("cd ~ && pwd >/dev/null && echo {{name}}", Json{{"cwd", "/tmp"}}));
  EXPECT_EQ(ok["results"][0]["status"], "ok");
  EXPECT_EQ(ok["results"][0]["stdout"], "n-s\n");

  const Json killed = run(request("kill -TERM $$"));
  EXPECT_EQ(killed["results"][0]["signal"], "TERM");
  EXPECT_EQ(killed["results"][0]["status"], "failed");

  const Json script = run(request("cd /tmp\npwd", Json{{"script", true}}));
  EXPECT_EQ(script["results"][0]["stdout"], "/tmp\n");

  const auto start_records = audit->named("batch.start");
  ASSERT_FALSE(start_records.empty());
  EXPECT_EQ((*start_records[0].fields.detail)["commandSha256"].get<std::string>().size(), 64u);
  EXPECT_FALSE(audit->named("batch.end").empty());
}

TEST_F(BatchService, CapsTimesOutAndCancels) {
  start();
  const Json big = run(request("head -c 2097152 /dev/zero | tr '\\0' a; printf '\\377' >&2"));
  const Json& row = big["results"][0];
  EXPECT_EQ(row["stdout"].get<std::string>().size(), 1048576u);
  EXPECT_TRUE(row["stdoutTruncated"].get<bool>());
  EXPECT_EQ(row["stderr"], "\xEF\xBF\xBD");

  const Json slow = run(request("sleep 30", Json{{"timeoutSec", 1}}));
  EXPECT_EQ(slow["results"][0]["status"], "timeout");
  EXPECT_EQ(slow["results"][0]["error"], "Stopped because it did not finish within 1 second.");

  const Json started = call("batch:run", {request("sleep 30")});
  const std::string id = started["jobId"];
  ASSERT_TRUE(eventually([&] { return call("batch:get", {id})["results"][0]["status"] == "running"; }));
  call("batch:cancel", {id, nullptr});
  const Json cancelled = call("batch:get", {id});
  EXPECT_TRUE(cancelled["done"].get<bool>());
  EXPECT_EQ(cancelled["results"][0]["status"], "cancelled");
  EXPECT_EQ(audit->named("batch.cancel").size(), 1u);
}

TEST_F(BatchService, ACatalogueValueThatWouldChangeTheCommandFailsItsRowUnconnected) {
  start({}, Json{{"name", "web; touch /tmp/x"}});
  const Json job = run(request("echo {{name}}"));
  EXPECT_EQ(job["results"][0]["status"], "failed");
  EXPECT_EQ(job["results"][0]["error"], "The server's name holds characters that would change the command, so it was not run.");
  EXPECT_EQ(job["results"][0]["durationMs"], nullptr);
  // The same server runs commands that do not paste the value.
  EXPECT_EQ(run(request("echo {{host}}"))["results"][0]["status"], "ok");
}

TEST_F(BatchService, AGuardedRunNeverReachesTheServer) {
  start();
  const std::string canary = (data.path() / "canary").string();
  auto reply = api->call_from("main", "batch:run", {request("rm -rf / --no-preserve-root; touch " + canary)});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().code == "blocked" || reply.error().code == "needsHuman") << reply.error().code;
  EXPECT_TRUE(audit->named("batch.start").empty());
  EXPECT_FALSE(std::filesystem::exists(canary));
  EXPECT_EQ(sshd->log().find("rm -rf"), std::string::npos);
  // A preview screens without refusing and hands back a check id.
  const Json preview = call("batch:preview", {request("rm -rf / --no-preserve-root")});
  EXPECT_TRUE(preview["guard"].contains("checkId"));
  EXPECT_TRUE(preview["targets"][0].contains("guard"));
}

TEST_F(BatchService, APreviewsCheckServesOneRunOfTheSameCommands) {
  start();
  const auto check_of = [&](const char* value) {
    return call("batch:preview", {request("echo {{v}}", Json{{"vars", {{"v", value}}}})})["guard"]["checkId"];
  };
  const auto refused = [&](const Json& check, const char* value) {
    auto reply = api->call_from(
        "main", "batch:run", {request("echo {{v}}", Json{{"vars", {{"v", value}}}, {"guardCheckId", check}})});
    return reply ? std::string() : reply.error().message;
  };
  const Json first = check_of("a");
  ASSERT_TRUE(first.is_string());
  // Another value makes another command than the one screened.
  EXPECT_EQ(refused(first, "b"), "This is not the server or command that was confirmed.");
  const Json second = check_of("a");
  EXPECT_EQ(run(request("echo {{v}}", Json{{"vars", {{"v", "a"}}}, {"guardCheckId", second}}))["results"][0]["stdout"],
            "a\n");
  EXPECT_EQ(refused(second, "a"), "This confirmation was already used.");
  EXPECT_EQ(audit->named("batch.start").size(), 1u);
}

TEST_F(BatchService, RefusalsComeInOrder) {
  start();
  const auto refused = [&](Json r) {
    auto reply = api->call_from("main", "batch:run", {std::move(r)});
    return reply ? std::string() : reply.error().message;
  };
  EXPECT_EQ(refused(Json{{"serverIds", Json::array()}, {"command", "ls"}}), "Select the target servers.");
  EXPECT_EQ(refused(request("  ")), "Enter the command to run.");
  EXPECT_EQ(refused(request("echo {{a}} {{b}}")), "Some variables have no value: a, b");
  EXPECT_EQ(refused(Json(5)), "Invalid call (batch:run): The request format is not valid.");
  EXPECT_TRUE(audit->named("batch.start").empty());
}

TEST_F(BatchService, PreviewListHistoryAndSets) {
  start();
  const Json preview = call("batch:preview", {request("vim {{host}}", Json{{"rolling", Json::object()}})});
  EXPECT_EQ(preview["targets"][0]["command"], "vim 127.0.0.1");
  EXPECT_EQ(preview["screenCommands"], Json::array({"vim"}));
  EXPECT_EQ(preview["waves"], 1);
  EXPECT_EQ(preview["limits"]["maxConcurrency"], 50);

  const Json job = run(request("true"));
  const Json listed = call("batch:list", {});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["jobId"], job["jobId"]);

  const auto name = api->batch()->export_file_name(job["jobId"], Json("csv"));
  ASSERT_TRUE(name);
  EXPECT_TRUE(name->file_name.starts_with("varnhelm-batch-"));
  const auto out = data.path() / "out.csv";
  const auto written = api->batch()->export_to(job["jobId"], Json("csv"), nullptr, out);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_TRUE(apitest::read_file(out).starts_with("\xEF\xBB\xBFName,"));
  EXPECT_EQ(api->batch()->export_to(job["jobId"], Json("CSV"), nullptr, out).error().message,
            "This format is not supported.");

  call("batch:removeHistory", {"all"});
  EXPECT_TRUE(call("batch:list", {}).empty());
  EXPECT_EQ(audit->named("batch.history.remove").size(), 1u);

  const Json sets = call("batch:saveSet", {Json{{"name", "web"}, {"serverIds", Json::array({"s"})}}});
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(call("batch:sets", {}), sets);
  auto bad = api->call_from("main", "batch:saveSet", {Json{{"name", 5}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "bad_args");
  EXPECT_TRUE(call("batch:removeSet", {sets[0]["id"]}).empty());
}

}  // namespace
