// The policy service: its audit events, "policy:get", and reloads of a
// changed policy file reaching the services of a running API.
#include "orv_api/policy/service.hpp"

#include "fixture.hpp"
#include "orv_api/core.hpp"

namespace {

using orv_api::policy::AuditEvent;
using orv_core::audit::Level;
using orv_policy::model::FailMode;
using orv_policy::model::PolicyInfo;
using orv_policy::model::Source;
using policytest::Json;
using policytest::PolicyApi;

// Flattens an event to one line, so level, name and every detail key with its order are compared
// at once. A level other than Warn reads as "info".
std::string text_of(const AuditEvent& e) {
  return std::string(e.level == Level::Warn ? "warn " : "info ") + e.name + " " + e.detail.dump();
}

// Each row feeds one record to both functions: reload_event gives exactly one event,
// startup_events a list that may be empty. The expected texts also show that "reloaded" appears
// only after a reload, and that a start-up error leaves out "locked".
TEST(PolicyEvents, ReloadAndStartUpEvents) {
  // Each record sets fail_mode itself, so the expected "failMode" doesn't hang on a default. This
  // one has no error and no source, and both keys are absent from its text.
  const PolicyInfo none = [] {
    auto i = PolicyInfo::inactive("/p");
    i.fail_mode = FailMode::Open;
    return i;
  }();
  const PolicyInfo file = [] {
    auto i = PolicyInfo::inactive("/p");
    i.active = true;
    i.locked = {"ui.language"};
    i.min_retention_days = 30;
    i.warnings = std::vector<std::string>{"w"};
    i.fail_mode = FailMode::Open;
    i.source = Source::File;
    return i;
  }();
  const PolicyInfo failed = [] {
    auto i = PolicyInfo::failed("/p", "bad");
    i.fail_mode = FailMode::Open;
    return i;
  }();
  // Starts from a failed record and is then made active, so the error "bad" and a retention of 90
  // days stand together. That pairing is what gives two start-up events, the warning first and the
  // applied policy second.
  const PolicyInfo closed = [] {
    auto i = PolicyInfo::failed("/p", "bad");
    i.active = true;
    i.min_retention_days = 90;
    i.fail_mode = FailMode::Closed;
    i.source = Source::Preset;
    return i;
  }();
  struct Case {
    const char* name;
    PolicyInfo info;
    std::string reload;
    std::vector<std::string> startup;
  };
  const std::vector<Case> cases = {
      {"no policy: an error event without error, at info", none,
       R"(info policy.error {"path":"/p","locked":[],"reloaded":true,"failMode":"open"})", {}},
      {"from the file", file,
       R"(info policy.applied {"path":"/p","locked":["ui.language"],"minRetentionDays":30,"warnings":["w"],"reloaded":true,"failMode":"open","source":"file"})",
       {R"(info policy.applied {"path":"/p","locked":["ui.language"],"minRetentionDays":30,"warnings":["w"],"failMode":"open","source":"file"})"}},
      {"failed and open", failed,
       R"(warn policy.error {"path":"/p","locked":[],"error":"bad","reloaded":true,"failMode":"open"})",
       {R"(warn policy.error {"path":"/p","error":"bad","failMode":"open"})"}},
      {"fail-closed: in force despite the error", closed,
       R"(warn policy.error {"path":"/p","locked":[],"minRetentionDays":90,"error":"bad","reloaded":true,"failMode":"closed","source":"preset"})",
       {R"(warn policy.error {"path":"/p","error":"bad","failMode":"closed","source":"preset"})",
        R"(info policy.applied {"path":"/p","locked":[],"minRetentionDays":90,"failMode":"closed","source":"preset"})"}},
  };
  // The start-up texts are gathered and compared as a whole list, so a missing, extra or reordered
  // event fails too. The case name tells which row broke.
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(orv_api::policy::reload_event(c.info)), c.reload) << c.name;
    std::vector<std::string> startup;
    for (const auto& e : orv_api::policy::startup_events(c.info)) startup.push_back(text_of(e));
    EXPECT_EQ(startup, c.startup) << c.name;
  }
}

// The policy is written before open(), so it is in force from the start and its event is a
// start-up one.
TEST_F(PolicyApi, GetAnswersTheRecordInForceAndNoOtherChannel) {
  write_policy(Json{{"version", 1}, {"message", "Ask IT"}, {"ssh", {{"allowJump", false}}}});
  open();
  auto got = call("policy:get");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["active"], true);
  EXPECT_EQ((*got)["message"], "Ask IT");
  EXPECT_EQ((*got)["jump"]["allowJump"], false);
  // Whole-record equality with what the core holds covers the fields not picked out above.
  EXPECT_EQ(*got, api->core()->policy->info().to_json());
  // Surplus arguments change nothing in the answer.
  EXPECT_EQ(call("policy:get", {Json("ignored"), Json(3)}).value(), *got);
  // Near misses: a longer name, an empty one after the colon, and another prefix. Sharing
  // "policy:" is not enough to be answered.
  for (const char* other : {"policy:getInfo", "policy:", "policies:get"}) {
    auto refused = call(other);
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error().code, "not_implemented") << other;
  }
  // Announced once at start, with the path that was read.
  const auto applied = audit->named("policy.applied");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ((*applied[0].fields.detail)["path"], policy_path().string());
  EXPECT_TRUE(audit->named("policy.error").empty());
}

// The counterpart of the table's first row, whose start-up list is empty. Records are matched by
// prefix, so a policy event under a new name would fail here as well.
TEST_F(PolicyApi, AStartWithoutPolicyWritesNoPolicyEvent) {
  open();
  EXPECT_EQ(call("policy:get").value()["active"], false);
  for (const auto& r : audit->records()) EXPECT_FALSE(r.event.starts_with("policy.")) << r.event;
}

TEST_F(PolicyApi, AReloadIsAuditedAndReachesTheServices) {
  open();
  // The value before the change, without which the later "true" would not prove that the reload
  // caused it.
  ASSERT_EQ(call("diag:status").value()["policyLocked"], false);

  write_policy(Json{{"version", 1}, {"diagnostics", {{"level", "debug"}}}, {"terminal", {{"fontSize", 21}}}});
  // Nothing here asks for a reload; writing the file is enough. The wait is also the point after
  // which the services are asked, so they must already have the new policy when the event is
  // recorded.
  auto applied = wait_event("policy.applied");
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->level, Level::Info);
  EXPECT_EQ((*applied->fields.detail)["reloaded"], true);
  // The order is part of the check: the font size comes first although the policy above names
  // diagnostics first.
  EXPECT_EQ((*applied->fields.detail)["locked"], (Json{"terminal.fontSize", "diagnostics.level"}));
  EXPECT_EQ(call("diag:status").value()["policyLocked"], true);
  EXPECT_EQ(call("settings:load").value()["terminal"]["fontSize"], 21);
  EXPECT_EQ(call("policy:get").value()["locked"], (Json{"terminal.fontSize", "diagnostics.level"}));

  // Removed: nothing in force, reported as an error event without error.
  std::filesystem::remove(policy_path());
  // The level tells this apart from a policy that couldn't be read: the event name is the same,
  // but a real failure is a warning and carries "error".
  auto gone = wait_event("policy.error");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->level, Level::Info);
  EXPECT_FALSE(gone->fields.detail->contains("error"));
  EXPECT_EQ(call("diag:status").value()["policyLocked"], false);
}

// The warning about the unknown key must come out in the language of the settings, "en", even
// though the process is still set to "ko" when the API opens.
TEST_F(PolicyApi, WarningsAtStartAreInTheUsersLanguage) {
  write_policy(Json{{"version", 1}, {"recording", {{"notAKey", 1}}}});
  // The data files and options are set up by hand because this test needs apply_language, which
  // makes opening take over the language from settings.json.
  apitest::write_file(data.path() / "servers.json", Json{{"groups", Json::array()}, {"servers", Json::array()}}.dump());
  apitest::write_file(data.path() / "settings.json", Json{{"ui", {{"language", "en"}}}}.dump());
  orv_i18n::set_language("ko");  // the language of a program that has not read its settings yet
  orv_api::ApiOptions options = apitest::test_options(audit);
  options.apply_language = true;
  options.policy_path = policy_path();
  options.policy_owner = ::getuid();
  auto opened = orv_api::Api::open_with(data.path(), sink, std::move(options));
  ASSERT_TRUE(opened) << opened.error().message;
  api = std::move(*opened);
  ASSERT_EQ(orv_i18n::language(), "en");
  EXPECT_EQ(call("policy:get").value()["warnings"], (Json{"recording.notAKey: unknown entry, so it was ignored"}));
}

// The stored font size is 12 throughout; the policy lays 14 and then 18 over it, and removing the
// policy uncovers 12 again.
TEST_F(PolicyApi, ALiveChangeOfALockedValueReachesTheWindows) {
  write_policy(Json{{"version", 1}, {"terminal", {{"fontSize", 14}}}});
  open(Json::array(), Json{{"terminal", {{"fontSize", 12}}}});
  ASSERT_EQ(call("settings:load").value()["terminal"]["fontSize"], 14);
  // Looks through all "settings:changed" messages sent so far, not just the newest, so a size
  // proves something only if it wasn't sent before. Gives up after ten seconds.
  const auto sent_size = [&](int size) {
    return test_support::eventually([&] {
      for (const auto& e : sink->named("settings:changed")) {
        if (!e.args.empty() && e.args[0]["terminal"]["fontSize"] == size) return true;
      }
      return false;
    }, std::chrono::seconds(10));
  };
  write_policy(Json{{"version", 1}, {"terminal", {{"fontSize", 18}}}});
  EXPECT_TRUE(sent_size(18));
  EXPECT_EQ(call("settings:load").value()["terminal"]["fontSize"], 18);
  // Lifted, the stored value comes back into view.
  std::filesystem::remove(policy_path());
  ASSERT_TRUE(wait_event("policy.error"));
  EXPECT_TRUE(sent_size(12));
}

// Without a policy the key is absent rather than false; once the policy fixes "enabled", it is
// there and true.
TEST_F(PolicyApi, UpdateSettingsThePolicyFixesAreLockedForTheUpdater) {
  open();
  EXPECT_FALSE(call("updates:status").value().contains("lockedByPolicy"));
  write_policy(Json{{"version", 1}, {"updates", {{"enabled", false}}}});
  ASSERT_TRUE(wait_event("policy.applied"));
  EXPECT_EQ(call("updates:status").value()["lockedByPolicy"], true);
}

}  // namespace
