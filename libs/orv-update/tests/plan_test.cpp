// The plan and result files: their exact text, what the readers refuse, and
// the start report that confirms a healthy start once.
#include <gtest/gtest.h>

#include "orv_update/apply/plan.hpp"
#include "test_support/scratch.hpp"

namespace orv_update::apply {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Leaves data_dir, args and the two time limits alone, so the text test below also fixes their
// defaults: no dataDir member, an empty list, 60 and 30 seconds.
ApplyPlan sample() {
  ApplyPlan p;
  p.kind = ApplyKind::Portable;
  p.from_version = "1.0.0";
  p.to_version = "1.2.0";
  p.file = "/u/1.2.0/Tool.zip";
  p.size = 42;
  p.sha256 = std::string(64, 'a');
  p.target = "/opt/Tool";
  p.exe = "/opt/Tool/Tool.exe";
  p.work_dir = "/u/1.2.0/apply";
  return p;
}

TEST(Plan, TextKeepsFieldOrderAndRoundTrips) {
  auto p = sample();
  // Compared byte for byte: two-space indent, this member order and no newline at the end.
  EXPECT_EQ(
      plan_text(p),
      "{\n  \"schema\": 1,\n  \"kind\": \"portable\",\n  \"fromVersion\": \"1.0.0\",\n  \"toVersion\": \"1.2.0\",\n"
      "  \"file\": \"/u/1.2.0/Tool.zip\",\n  \"size\": 42,\n  \"sha256\": \"" +
          std::string(64, 'a') +
          "\",\n  \"target\": \"/opt/Tool\",\n  \"exe\": \"/opt/Tool/Tool.exe\",\n"
          "  \"workDir\": \"/u/1.2.0/apply\",\n  \"args\": [],\n  \"healthSecs\": 60,\n  \"waitSecs\": 30\n}");
  // Sets the two members the sample leaves out, so that the round trip covers them as well.
  p.data_dir = "/home/u/.varnhelm";
  p.args = {"--x"};
  auto back = parse_plan(plan_text(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data_dir, p.data_dir);
  EXPECT_EQ(back->args, p.args);
  EXPECT_EQ(back->kind, ApplyKind::Portable);
  EXPECT_EQ(back->sha256, p.sha256);
}

TEST(Plan, ReaderTakesOptionalsAndRefusesDefects) {
  const std::string base = plan_text(sample());
  // Replaces the first place where `from` occurs in the valid text. `from` must occur there:
  // otherwise find gives npos and replace throws std::out_of_range, which fails the test instead
  // of passing an unchanged plan.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string t = base;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  auto no_args = parse_plan(with("  \"args\": [],\n", ""));
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->args.empty());
  EXPECT_FALSE(no_args->data_dir);
  // A null dataDir reads the same as a missing one; the number 5 among the defects below does not.
  auto null_dir = parse_plan(with("\"args\"", "\"dataDir\": null, \"args\""));
  ASSERT_TRUE(null_dir);
  EXPECT_FALSE(null_dir->data_dir);
  // Unknown members are ignored, whatever their value, so a plan with additions can still be read.
  EXPECT_TRUE(parse_plan(with("\"args\"", "\"extra\": {\"x\": 1}, \"args\"")));
  // Upper case passes the reader; the digest comparison refuses it later.
  EXPECT_TRUE(parse_plan(with(std::string(64, 'a'), std::string(64, 'A'))));

  // 4294967296 is 2 to the 32nd and would turn into 0 if it were cut to 32 bits, so the reader has
  // to check the range before it narrows. The second "kind" has a valid value and is refused for
  // being a duplicate. A size must be present, a number and not negative.
  const std::string defects[] = {
      "not json",
      "[]",
      with("\"portable\"", "\"zip\""),
      with("  \"size\": 42,\n", ""),
      with("\"size\": 42", "\"size\": \"42\""),
      with("\"size\": 42", "\"size\": -1"),
      with("\"schema\": 1", "\"schema\": 4294967296"),
      with("\"args\": []", "\"args\": [1]"),
      with("\"args\"", "\"kind\": \"nsis\", \"args\""),
      with("\"args\"", "\"dataDir\": 5, \"args\""),
  };
  for (const auto& text : defects) EXPECT_FALSE(parse_plan(text)) << text;
}

TEST(Result, WrittenMembersAndReaderRefusals) {
  test_support::ScratchDir dir;
  const auto path = dir / "result.json";
  ApplyResult r{ResultState::Launched, ApplyKind::AppImage, "1.0.0", "1.2.0", std::nullopt, std::nullopt};
  ASSERT_TRUE(write_result(path, r));
  // stage and error are unset here and are left out of the text, not written as null.
  EXPECT_EQ(read_file(path),
            "{\n  \"state\": \"launched\",\n  \"kind\": \"appimage\",\n  \"from\": \"1.0.0\",\n  \"to\": \"1.2.0\"\n}");
  // Owner read and write, nothing for group or others.
  EXPECT_EQ(test_support::file_mode(path), 0600u);
  r.state = ResultState::Failed;
  r.stage = "wait";
  r.error = "The app did not close, so the update was not applied.";
  // Writes over the earlier result, so the readback also shows that the old content is fully
  // replaced.
  ASSERT_TRUE(write_result(path, r));
  auto back = read_result(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->stage, "wait");
  EXPECT_EQ(back->error, r.error);
  EXPECT_EQ(back->state, ResultState::Failed);
  // Nothing but the result file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // An unknown state, an unknown kind, a missing "from" and text that breaks off. A file that
  // doesn't exist gives the same empty answer below.
  for (const char* text : {"{\"state\":\"done\",\"kind\":\"nsis\",\"from\":\"\",\"to\":\"\"}",
                           "{\"state\":\"ok\",\"kind\":\"zip\",\"from\":\"\",\"to\":\"\"}",
                           "{\"state\":\"ok\",\"kind\":\"nsis\",\"to\":\"\"}", "{\"state\":"}) {
    write_file(path, text);
    EXPECT_FALSE(read_result(path)) << text;
  }
  EXPECT_FALSE(read_result(dir / "missing.json"));
}

TEST(StartReport, ConfirmsTheNamedVersionOnceAndReportsFailuresEveryTime) {
  test_support::ScratchDir dir;
  const auto path = dir / "result.json";
  ApplyResult launched{ResultState::Launched, ApplyKind::MacApp, "1.0.0", "1.2.0", std::nullopt, std::nullopt};
  ASSERT_TRUE(write_result(path, launched));
  const std::string before = read_file(path);
  // The result names 1.2.0, so a start of 1.1.0 confirms nothing. The file must stay as it was, or
  // the later start of 1.2.0 would have nothing left to confirm.
  EXPECT_FALSE(on_start(path, "1.1.0"));
  EXPECT_EQ(read_file(path), before);

  // The named version is running: the report is Applied and the state in the file goes from
  // "launched" to "ok". That rewrite is what keeps the next start silent.
  auto report = on_start(path, "1.2.0");
  ASSERT_TRUE(report);
  const auto* applied = std::get_if<Applied>(&*report);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->from, "1.0.0");
  EXPECT_EQ(applied->kind, ApplyKind::MacApp);
  EXPECT_EQ(read_file(path),
            "{\n  \"state\": \"ok\",\n  \"kind\": \"macapp\",\n  \"from\": \"1.0.0\",\n  \"to\": \"1.2.0\"\n}");
  EXPECT_FALSE(on_start(path, "1.2.0"));

  ApplyResult rolled{ResultState::RolledBack, ApplyKind::Nsis, "1.0.0", "1.2.0", std::nullopt, "broke"};
  ASSERT_TRUE(write_result(path, rolled));
  // A rollback isn't used up by reporting it, so the second start gets the same answer. The unset
  // stage arrives as an empty text.
  for (int i = 0; i < 2; ++i) {
    auto failed = on_start(path, "1.0.0");
    ASSERT_TRUE(failed);
    const auto* f = std::get_if<Failed>(&*failed);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->stage, "");
    EXPECT_EQ(f->error, "broke");
  }
  EXPECT_FALSE(on_start(dir / "none.json", "1.0.0"));
}

}  // namespace
}  // namespace orv_update::apply
