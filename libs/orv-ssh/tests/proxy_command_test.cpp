/*
 * Checks the text functions behind a proxy command (word splitting, token expansion, audit
 * summary, error tail) on plain strings, then runs real child programs through spawn. The spawn
 * tests talk to the child over the stream's socket, find its error output in the stream's tail and
 * learn of its end from the audit recorder. Since a child ends in its own time, a test waits for
 * the exit event before it looks at the exit code or the tail. Releasing the stream is what stops
 * a child that is still running.
 */
#include "orv_ssh/proxy_command.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "audit_recorder.hpp"
#include "orv_i18n/message.hpp"

namespace orv_ssh::proxy_command {
namespace {

using namespace std::chrono_literals;
using orv_core::audit::Level;
using orv_ssh::testing::AuditRecorder;

using Words = std::vector<std::string>;

TEST(ProxyCommandWords, SplitsLikeAShellWithoutInterpreting) {
  // Quotes join with the text next to them into one word, and '' alone still makes an empty word.
  // Inside double quotes a backslash escapes only a quote or a backslash here, so "x\y" keeps its
  // backslash. A lone backslash at the end is dropped but still opens a word, hence one empty word
  // for it. The wide space U+3000 and the no-break space U+00A0 separate words too.
  const std::pair<const char*, Words> cases[] = {
      {"nc %h %p", {"nc", "%h", "%p"}},
      {"  ssh -W %h:%p bastion\t", {"ssh", "-W", "%h:%p", "bastion"}},
      {R"(a\ b)", {"a b"}},
      {R"("x\y" "q\"" "b\\s")", {"x\\y", "q\"", "b\\s"}},
      {R"(pre'$HOME | x'"mid"post)", {"pre$HOME | xmidpost"}},
      {"'' \"\" x", {"", "", "x"}},
      {R"(tail\)", {"tail"}},
      {R"(\)", {""}},
      {"a\u3000b\u00A0c", {"a", "b", "c"}},
      {R"(sh -c 'nc %h %p | tee /tmp/x')", {"sh", "-c", "nc %h %p | tee /tmp/x"}},
      {"", {}},
      {" \t\n", {}},
  };
  for (const auto& [text, words] : cases) {
    const auto got = split_words(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, words) << text;
  }
  // Errors are message keys. A backslash at the very end inside double quotes still reports the
  // open quote, unlike the unquoted one above, which is dropped.
  EXPECT_EQ(split_words("nc 'host").error(), "be.ssh.proxy.singleQuoteOpen");
  EXPECT_EQ(split_words("nc \"host").error(), "be.ssh.proxy.doubleQuoteOpen");
  EXPECT_EQ(split_words("nc \"host\\").error(), "be.ssh.proxy.doubleQuoteOpen");
}

TEST(ProxyCommandWords, ExpandsTokens) {
  // The order is host, user, name, port, read by %h, %r, %n and %p.
  const ProxyTarget t{"db host", "ops", "Prod DB", 2222};
  EXPECT_EQ(expand("%h:%p", t), "db host:2222");
  EXPECT_EQ(expand("%r@%n", t), "ops@Prod DB");
  // Expansion is a single pass from left to right: %% gives a percent sign that is not looked at
  // again, so %%h stays %h, and %%%p is a percent sign followed by the port. Unknown tokens and a
  // trailing percent sign pass through unchanged.
  EXPECT_EQ(expand("%%h", t), "%h");
  EXPECT_EQ(expand("100%", t), "100%");
  EXPECT_EQ(expand("%x%s", t), "%x%s");
  EXPECT_EQ(expand("%%%p", t), "%2222");
  EXPECT_EQ(expand("%p", ProxyTarget{"", "", "", 7}), "7");
}

TEST(ProxyCommandWords, AuditSummaryNamesOnlyTheProgram) {
  EXPECT_EQ(audit_summary("nc %h %p").program, "nc");
  // The fixed value pins the hash, so a change in how it is computed fails here.
  EXPECT_EQ(audit_summary("nc %h %p").command_hash, "138ad74d2a883a89");
  EXPECT_EQ(audit_summary("/usr/local/bin/corkscrew proxy 8080 %h %p").program, "corkscrew");
  // The backslashes are doubled because splitting takes one as an escape. After splitting, the
  // path has single backslashes, and the part behind the last one is the program.
  EXPECT_EQ(audit_summary(R"(C:\\tools\\plink.exe -nc %h:%p)").program, "plink.exe");
  // A template that cannot be split gives an empty program name instead of its raw text.
  EXPECT_EQ(audit_summary("'open").program, "");
  EXPECT_EQ(audit_summary("").program, "");
  EXPECT_EQ(audit_summary("").command_hash.size(), 16u);
}

TEST(ProxyCommandWords, TailTextIsCleanAndShort) {
  EXPECT_EQ(tail_text("  kex_exchange_identification:\tConnection closed\r\n"),
            "kex_exchange_identification: Connection closed");
  // Only the escape byte itself goes, so the rest of the colour sequence stays as [31m. C2 85 is
  // the control character U+0085 and goes too. The literal is split before c because \x85c would
  // be read as one hex escape.
  EXPECT_EQ(tail_text("a\x1b[31mb\xC2\x85" "c"), "a[31mbc");
  // A stray continuation byte is not valid UTF-8 and becomes the replacement character.
  EXPECT_EQ(tail_text("\x80ok"), "\uFFFDok");
  // Of 503 characters the last 400 are kept: 397 times a, then END. The end of the output
  // survives, not its beginning.
  const std::string long_text = std::string(500, 'a') + "END";
  const std::string t = tail_text(long_text);
  EXPECT_EQ(t.size(), 400u);
  EXPECT_TRUE(t.ends_with("aaEND"));
  std::string korean;
  // The limit counts characters, not bytes: 400 of the 450 three-byte characters remain, which is
  // 1200 bytes, and none is cut in half.
  for (int i = 0; i < 450; ++i) korean += "가";
  EXPECT_EQ(tail_text(korean).size(), 400u * 3);
}

class ProxyCommandSpawn : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    base.conn_id = "pc-1";
    base.server = orv_core::Json::parse(R"({"id":"s1"})");
  }

  // The callback hands out a reference to the fixture's recorder, so a stream must not outlive the
  // fixture. Streams in these tests are locals and end before it.
  std::expected<ProxyStream, SpawnError> start(std::string_view command,
                                               ProxyTarget target = {"localhost", "ops", "Box", 22}) {
    return spawn(command, target, [this]() -> orv_core::audit::Audit& { return audit; }, base);
  }

  // Reads until the peer closes its end. A read error ends the loop the same way and returns what
  // came so far.
  static std::string read_all(int fd) {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

  AuditRecorder audit;
  audit_fields::AuditBase base;
};

TEST_F(ProxyCommandSpawn, CarriesBytesBothWaysAndAuditsStartAndExit) {
  {
    auto stream = start("cat");
    ASSERT_TRUE(stream) << stream.error().message();
    ASSERT_EQ(::write(stream->socket(), "ping", 4), 4);
    char buf[4];
    ASSERT_EQ(::read(stream->socket(), buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    // A wait of zero means that the start event must already be recorded at this point.
    const auto started = audit.wait_for("ssh.proxyCommand.start", 0ms);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->level, Level::Info);
    EXPECT_EQ(started->fields.conn_id, "pc-1");
    EXPECT_EQ(started->fields.detail->dump(),
              R"({"program":"cat","commandHash":")" + audit_summary("cat").command_hash + R"("})");
  }
  const auto exited = audit.wait_for("ssh.proxyCommand.exit", 0ms);
  ASSERT_TRUE(exited);  // written before the stream's release returned
  // Duration differs from run to run, so only the presence of the fields is checked.
  EXPECT_TRUE(exited->fields.detail->contains("exitCode"));
  EXPECT_TRUE(exited->fields.detail->contains("durationMs"));
}

TEST_F(ProxyCommandSpawn, EachWordIsOneArgument) {
  // The host holds a space yet stays one argument, because the template is split before values are
  // put in. printf repeats its format for each argument, so each pair of brackets shows one
  // argument.
  auto stream = start(R"(printf [%s] %h %p %%h 'x y')", {"db host", "ops", "Box", 2222});
  ASSERT_TRUE(stream);
  ::shutdown(stream->socket(), SHUT_WR);
  EXPECT_EQ(read_all(stream->socket()), "[db host][2222][%h][x y]");
  const auto exited = audit.wait_for("ssh.proxyCommand.exit");
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->level, Level::Info);
  EXPECT_EQ((*exited->fields.detail)["exitCode"], 0);
}

TEST_F(ProxyCommandSpawn, KeepsTheErrorTailAndAuditsAFailedExit) {
  // The shell's printf turns \t and \r\n into real control characters. The tail text then shows
  // the tab as a space and drops the line end.
  auto stream = start(R"(sh -c 'printf "bad\tthing\r\n" >&2; exit 3')");
  ASSERT_TRUE(stream);
  const auto exited = audit.wait_for("ssh.proxyCommand.exit");
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->level, Level::Warn);
  EXPECT_EQ((*exited->fields.detail)["exitCode"], 3);
  EXPECT_EQ(stream->tail()->text(), "bad thing");

  // A recorder of its own, so that the wait below cannot be satisfied by the exit event of the
  // first command. It is declared before the stream that reports to it and so outlives it.
  AuditRecorder quiet;
  auto noisy = spawn(R"(sh -c 'head -c 10000 /dev/zero | tr "\0" x >&2')", {}, [&]() -> orv_core::audit::Audit& { return quiet; }, base);
  ASSERT_TRUE(noisy);
  ASSERT_TRUE(quiet.wait_for("ssh.proxyCommand.exit"));
  // The child writes 10000 bytes, of which only kMaxBytes are kept. The text form is cut further,
  // to 400 characters.
  EXPECT_EQ(noisy->tail()->bytes(), std::string(StderrTail::kMaxBytes, 'x'));
  EXPECT_EQ(noisy->tail()->text().size(), 400u);
}

TEST_F(ProxyCommandSpawn, ReleasingStopsTheWholeProcessGroup) {
  pid_t grandchild = 0;
  const auto begin = std::chrono::steady_clock::now();
  {
    // The shell starts a background sleep, prints its process id and waits. Killing the shell
    // alone would leave the sleep running for 300 seconds.
    auto stream = start(R"(sh -c 'sleep 300 & echo $!; wait')");
    ASSERT_TRUE(stream);
    std::string line;
    char c;
    while (::read(stream->socket(), &c, 1) == 1 && c != '\n') line += c;
    grandchild = std::stoi(line);
    // Signal 0 delivers nothing and only tests that the process exists.
    ASSERT_EQ(::kill(grandchild, 0), 0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  const auto exited = audit.wait_for("ssh.proxyCommand.exit", 0ms);
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->level, Level::Warn);
  // A program stopped by the release is audited as a warning with code 1.
  EXPECT_EQ((*exited->fields.detail)["exitCode"], 1);
  // The background sleep is gone (or a zombie waiting for its reaper), long
  // before it would end by itself.
  bool alive = false;
  for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    // The file starts with process id, name and state. Reading by words works because the name
    // (sleep) has no space in it. Once the process is gone the file cannot be read, the extraction
    // fails and alive becomes false.
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, comm, state;
    alive = static_cast<bool>(stat >> pid >> comm >> state) && state != "Z";
    if (!alive) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(alive);
}

TEST_F(ProxyCommandSpawn, AnExitIsSeenWhileABackgroundChildHoldsTheErrorPipe) {
  // The sleep gives up standard input and output but inherits the error pipe, which therefore
  // stays open after the shell exits. The exit must be reported without waiting for that pipe to
  // close. The test kills the sleep itself at the end.
  auto stream = start(R"(sh -c 'sleep 30 </dev/null >/dev/null & echo $!; echo done >&2')");
  ASSERT_TRUE(stream);
  std::string line;
  char c;
  while (::read(stream->socket(), &c, 1) == 1 && c != '\n') line += c;
  const auto exited = audit.wait_for("ssh.proxyCommand.exit");
  ASSERT_TRUE(exited);
  EXPECT_EQ((*exited->fields.detail)["exitCode"], 0);
  EXPECT_EQ(stream->tail()->text(), "done");
  ::kill(std::stoi(line), SIGKILL);
}

TEST_F(ProxyCommandSpawn, RefusesTemplatesThatCannotStart) {
  const auto missing = start("no-such-program-for-varnhelm %h");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SpawnError::Kind::Io);
  EXPECT_EQ(missing.error().message(), "The program in the connection command was not found.");
  EXPECT_EQ(start(" ").error().message(), "The connection command is empty.");
  EXPECT_EQ(start("nc 'x").error().message(),
            "Couldn't parse the connection command. A single quote is not closed.");
  // Built by hand, so the wording for other system errors is checked without needing a file that
  // cannot be run.
  const SpawnError denied{SpawnError::Kind::Io, {}, std::make_error_code(std::errc::permission_denied)};
  EXPECT_TRUE(denied.message().starts_with("Couldn't run the connection command. (")) << denied.message();
  // None of the refused commands leaves an audit event, not even a start.
  EXPECT_TRUE(audit.events().empty());
}

TEST_F(ProxyCommandSpawn, RefusesValuesThatWouldReadAsOptions) {
  // nc would take a host with a leading dash as an option. The value is refused before anything
  // starts, and the error's key tells which value was at fault.
  const auto host = start("nc %h %p", {"-oProxyCommand=evil", "ops", "Box", 22});
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error().kind, SpawnError::Kind::UnsafeValue);
  EXPECT_EQ(host.error().message(),
            "The server's host can't be put into the connection command: it begins with \"-\" or "
            "holds control characters.");
  EXPECT_EQ(start("ssh -l %r x", {"h", "ops\nx", "Box", 22}).error().key, "user");
  EXPECT_EQ(start("echo %n", {"h", "u", "-n", 22}).error().key, "name");
  // A value that the template does not use is no concern.
  EXPECT_TRUE(start("true %h", {"h", "-u", "-n", 22}));
  EXPECT_TRUE(audit.events().size() >= 1);
}

}  // namespace
}  // namespace orv_ssh::proxy_command
