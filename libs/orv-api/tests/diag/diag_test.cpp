// Log lines of failed and slow requests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "orv_api/diag.hpp"
#include "orv_diag/setup.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"

namespace {

using orv_api::ApiError;
using orv_api::diag::is_expected_error;
using orv_api::diag::SlowCalls;
using orv_api::diag::NotImplementedChannels;
using namespace std::chrono_literals;

// Builds an error with a fixed message, so that only code, detail and message key can make a case
// expected or not.
ApiError with(std::string_view code, std::optional<std::string_view> detail = std::nullopt,
              std::optional<std::string_view> key = std::nullopt) {
  ApiError e;
  e.code = code;
  e.message = "m";
  e.detail = detail;
  e.message_key = key;
  return e;
}

TEST(DiagTest, ExpectedErrors) {
  struct Case {
    ApiError error;
    bool expected;
  };
  ApiError methods = with("twoFactorRequired");
  // The list is set but empty, and the error still counts as expected.
  methods.methods = std::vector<std::uint8_t>{};
  // The "failed" rows show two ways of matching. Details are compared with their case, so
  // "Vault_locked" is not expected, while a word in the message key counts in any case, as in
  // "LIMITReached".
  for (const Case& c : std::vector<Case>{
           {with("bad_args"), true},
           {methods, true},
           {with("failed", "vault_locked"), true},
           {with("failed", "session_limit"), true},
           {with("failed", "key_passphrase_required"), true},
           {with("failed", "Vault_locked"), false},
           {with("failed", "auth_failed"), false},
           {with("failed", std::nullopt, "be.api.ai.agent.policyDenied"), true},
           {with("failed", std::nullopt, "be.api.x.userCancelled"), true},
           {with("failed", std::nullopt, "be.api.x.LIMITReached"), true},
           {with("failed", std::nullopt, "be.vault.locked"), true},
           {with("failed", std::nullopt, "be.api.sftp.connNotFound"), false},
           {with("failed"), false},
           {with("not_implemented"), false},
       }) {
    EXPECT_EQ(is_expected_error(c.error), c.expected)
        << c.error.code << " " << c.error.detail.value_or("-") << " "
        << c.error.message_key.value_or("-");
  }
}

TEST(DiagTest, SlowCallsWarnOncePerChannelAMinute) {
  SlowCalls calls;
  const SlowCalls::Clock::time_point t0{std::chrono::hours(1)};
  // The limit is inclusive: 9999ms is not slow, 10s is.
  EXPECT_FALSE(calls.due("a:b", 9999ms, t0));
  EXPECT_TRUE(calls.due("a:b", 10s, t0));
  // The minute runs from the last warning for this channel, at t0, so 30s and 59s are quiet and
  // 61s warns again. Channel "c:d" has its own minute.
  EXPECT_FALSE(calls.due("a:b", 12s, t0 + 30s));
  EXPECT_TRUE(calls.due("c:d", 12s, t0 + 31s));
  EXPECT_FALSE(calls.due("a:b", 12s, t0 + 59s));
  EXPECT_TRUE(calls.due("a:b", 12s, t0 + 61s));
  EXPECT_FALSE(calls.due("a:b", 12s, t0));  // the clock went backwards
}

// The diagnostic log and the memories of logged channels are process-wide, so
// this runs in a child process of its own with a log attached to its own folder.
void lines_reach_the_log(const std::filesystem::path& folder) {
  orv_i18n::set_language("en");
  // The log is set up, given its folder and switched to Debug before the first line is written. A
  // folder that can't be attached ends the child with its own exit code.
  orv_diag::init_early();
  if (!orv_diag::attach_dir(folder)) _exit(2);
  orv_diag::set_level(orv_diag::core::Level::Debug);
  ApiError bad = ApiError::bad_args("x:y", "Argument 1 must be a string");
  orv_api::diag::log_ipc_error("x:y", bad);
  ApiError locked = ApiError::failed_detail("ssh_other", "boom");
  locked.error_code = "SSH-1010";
  orv_api::diag::log_ipc_error("ssh:connect", locked);
  // The repeated channel may leave only one line, while the other channel below still gets its
  // own.
  for (int i = 0; i < 3; ++i) {
    orv_api::diag::log_ipc_error("gone:poll", ApiError::not_implemented("gone:poll"));
  }
  orv_api::diag::log_ipc_error("gone:other", ApiError::not_implemented("gone:other"));
  orv_api::diag::log_slow_call("slow:one", 10s);
  orv_api::diag::log_slow_call("slow:one", 11s);  // within the minute: quiet
  orv_api::diag::log_slow_call("slow:two", 9999ms);
  // Waits for the queued lines to be written before the files are read below.
  orv_diag::instance()->flush(3s);

  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".log") text += apitest::read_file(entry.path());
  }
  const auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
  // True when the text occurs exactly once: a second search starts one place after the first hit
  // and must find nothing.
  const auto once = [&](std::string_view part) {
    const auto first = text.find(part);
    return first != std::string::npos && text.find(part, first + 1) == std::string::npos;
  };
  const bool ok = has("ipc call refused: Invalid call (x:y)") && has("ipc call failed: boom") &&
                  has("SSH-1010") && once("slow ipc call") && has("10000") && !has("slow:two") &&
                  once("(gone:poll)") && has("(gone:other)");
  if (!ok) {
    // The log text goes to stderr because the parent sees only the exit code and this output.
    fprintf(stderr, "%s", text.c_str());
    _exit(1);
  }
  _exit(0);
}

TEST(DiagTest, LinesReachTheDiagnosticLog) {
  // This style starts the test program again for the child instead of carrying on in a plain fork,
  // so the child does not inherit a process whose other threads are gone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  apitest::TempDir dir;
  EXPECT_EXIT(lines_reach_the_log(dir.path()), ::testing::ExitedWithCode(0), "");
}

TEST(DiagTest, NotImplementedChannelsAnswerFirstOncePerChannel) {
  // The object remembers the channels it has seen, so only the first question about each one
  // answers true.
  NotImplementedChannels seen;
  EXPECT_TRUE(seen.first("policy:get"));
  EXPECT_FALSE(seen.first("policy:get"));
  EXPECT_TRUE(seen.first("other:get"));
}

}  // namespace
