// The real bridge program against the program's own MCP server core: key
// proof, pairing, rotation, the relay of initialize and tools/list, and an
// agent that stops reading.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <csignal>

#include "harness.hpp"
#include "run_support.hpp"
#include "test_support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using bridgetest::Bridge;
using bridgetest::json_of;
using namespace std::chrono_literals;

// kSecret (32 bytes of 0x5a) in the URL-safe unpadded form.
const std::string kSecretText = "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo";

// One request without its newline, which each sender adds because messages are framed by line. Its
// id 0 stays clear of the tools/list ids, which start at 1.
constexpr std::string_view kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"gemini-cli","version":"0.9"}}})";

// Every test gets its own server and its own scratch folder for the bridge's files. The tests
// drive a bridge through its arguments, environment and pipes, and check the other side through
// served.backend and served.handle.
class BridgeServer : public ::testing::Test {
 protected:
  // The backend's hash list holds just the hash of the built bridge, computed on each run, so a
  // rebuilt binary needs no edit here.
  BridgeServer() { served.backend->hashes = {*orv_mcp::identity::hash_file(VARNHELM_MCP_BIN)}; }
  // Both home and data folders point into the scratch folder, so a stored key never lands in the
  // user's own. Extra entries, such as a language or credentials, go at the end.
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> e = {"HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                                  "PATH=/usr/bin:/bin"};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  std::vector<std::string> args() const { return {"--socket", served.dir.socket().string()}; }
  // Must follow the XDG_DATA_HOME set in env(), since the bridge picks this path by itself.
  fs::path key_file() const { return dir / "data" / "Varnhelm" / "mcp" / "client-default.key"; }

  // initialize, then tools/list; the tool names listed.
  static std::vector<std::string> exchange(Bridge& b) {
    b.write(std::string(kInit) + "\n");
    auto init = b.line();
    // No answer, or an error, gives an empty list, which then fails the comparison with kTools.
    if (!init || !json_of(*init).contains("result")) return {};
    // A notification has no id and gets no answer, so the next line read is the one for
    // tools/list.
    b.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
    b.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n");
    auto list = b.line();
    std::vector<std::string> names;
    if (!list) return names;
    auto v = json_of(*list);
    if (!v["result"]["tools"].is_array()) return names;
    for (const auto& t : v["result"]["tools"]) names.emplace_back(t.value("name", ""));
    return names;
  }

  mcptest::Served served;
  test_support::ScratchDir dir{"bridge-srv"};
  // Compared as a whole vector, so the order in which the server lists its tools counts too.
  const std::vector<std::string> kTools{"list_servers", "system_facts", "run_command"};
};

TEST_F(BridgeServer, TabCredentialsProveTheKeyAndRelay) {
  ASSERT_TRUE(served.handle);
  // The variable holds the client id, a dot and the secret. With it the bridge needs no pairing,
  // and the last check of this test shows that it stores no key file either.
  Bridge b(args(), env({"VARNHELM_MCP_PAIR=c-1." + kSecretText}));
  EXPECT_EQ(exchange(b), kTools);
  EXPECT_TRUE(served.backend->saw("opened c-1"));
  b.close_in();
  EXPECT_EQ(b.wait(), 0);
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(BridgeServer, PairingThenTheStoredKey) {
  ASSERT_TRUE(served.handle);
  {
    Bridge b({"--socket", served.dir.socket().string(), "--pair-only"}, env());
    // The code on the bridge's error output shows that its request is pending; a decision made
    // before that would have nothing to answer.
    ASSERT_TRUE(test_support::eventually([&] { return b.err().find("123-456") != std::string::npos; }));
    ASSERT_TRUE(served.backend->decide(orv_mcp::backend::PairGranted{"c-9", orv_core::SecretString(kSecretText), 5}));
    EXPECT_EQ(b.wait(), 0);
    EXPECT_NE(b.err().find("Done. You can now start your agent."), std::string::npos);
    EXPECT_TRUE(served.backend->saw("pair_stored p-1"));
  }
  auto key = json_of(test_support::read_file(key_file()));
  EXPECT_EQ(key["clientId"], "c-9");
  EXPECT_EQ(key["expiresAt"], 5);
  // Nobody decides on a pairing this time, so a clean exit can only come from the key stored by
  // the first run.
  Bridge again({"--socket", served.dir.socket().string(), "--pair-only"}, env());
  EXPECT_EQ(again.wait(), 0);
  EXPECT_NE(again.err().find("Already paired as c-9"), std::string::npos);
}

TEST_F(BridgeServer, PairingOnlyInAKoreanTerminalSaysSoInKorean) {
  ASSERT_TRUE(served.handle);
  {
    Bridge b({"--socket", served.dir.socket().string(), "--pair-only"}, env({"LANG=ko_KR.UTF-8"}));
    ASSERT_TRUE(test_support::eventually([&] { return b.err().find("123-456") != std::string::npos; }));
    ASSERT_TRUE(served.backend->decide(orv_mcp::backend::PairGranted{"c-9", orv_core::SecretString(kSecretText), 5}));
    EXPECT_EQ(b.wait(), 0);
    // Both sentences are matched as one string, so they must follow each other directly, each
    // ending its line.
    EXPECT_NE(b.err().find("Varnhelm과 페어링했습니다(클라이언트 c-9).\n완료했습니다. 이제 에이전트를 시작하세요.\n"), std::string::npos)
        << b.err();
  }
  Bridge again({"--socket", served.dir.socket().string(), "--pair-only"}, env({"LANG=ko_KR.UTF-8"}));
  EXPECT_EQ(again.wait(), 0);
  EXPECT_NE(again.err().find("이미 페어링되어 있습니다(클라이언트 c-9). 다시 페어링하려면 --repair를 붙여 실행하세요.\n"),
            std::string::npos)
      << again.err();
}

TEST_F(BridgeServer, ARotationIsStoredAndConfirmed) {
  ASSERT_TRUE(served.handle);
  // Stands in for an earlier pairing: env() passes no credentials, so the bridge has to start from
  // this file.
  test_support::write_file(key_file(), R"({"clientId":"c-rot","secret":")" + kSecretText + R"(","expiresAt":9})");
  ::chmod(key_file().parent_path().c_str(), 0700);
  ::chmod(key_file().c_str(), 0600);
  Bridge b(args(), env());
  EXPECT_EQ(exchange(b), kTools);
  EXPECT_TRUE(served.backend->saw("rotate_confirmed c-rot"));
  // Only the secret changes; client id and expiry are kept. The text is compared byte for byte,
  // including field order and the final newline.
  EXPECT_EQ(test_support::read_file(key_file()), R"({"clientId":"c-rot","secret":"new-secret","expiresAt":9})" "\n");
  b.close_in();
  EXPECT_EQ(b.wait(), 0);
}

// The agent writes requests and stops reading the answers; it is then
// revoked, or killed, while the bridge waits on its output.
TEST_F(BridgeServer, AnAgentThatStopsReadingStillEndsItsSession) {
  ASSERT_TRUE(served.handle);
  enum class End { Revoke, AgentKilled };
  for (End end : {End::Revoke, End::AgentKilled}) {
    // A failure is labelled 0 for Revoke and 1 for AgentKilled.
    SCOPED_TRACE(static_cast<int>(end));
    Bridge b(args(), env({"VARNHELM_MCP_PAIR=c-1." + kSecretText}));
    b.write(std::string(kInit) + "\n");
    ASSERT_TRUE(b.line());
    std::string requests = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
    for (int i = 1; i <= 2000; ++i) requests += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/list"})" "\n";
    ASSERT_TRUE(b.write(requests));
    // Answers pile up unread in the agent's pipe.
    const int capacity = ::fcntl(b.out().fd(), F_GETPIPE_SZ);
    // FIONREAD counts the unread bytes without taking them. Half is enough, for a pipe can block
    // before its byte count reaches capacity when its pages are partly filled: at 65,536 bytes the
    // wait ends at 32,768.
    ASSERT_TRUE(test_support::eventually(
        [&] {
          int queued = 0;
          return ::ioctl(b.out().fd(), FIONREAD, &queued) == 0 && queued >= capacity / 2;
        },
        30s));
    if (end == End::Revoke) {
      EXPECT_EQ(served.handle->close_client("c-1"), 1u);
      EXPECT_TRUE(served.backend->saw("closed closed"));
    } else {
      // Closing both pipe ends is what an agent's death looks like to the bridge: end of input,
      // and an output without a reader.
      b.close_in();
      b.out().close();
      EXPECT_TRUE(b.wait(30s));
    }
    // Also keeps the rounds apart, as both use the same server and client id.
    EXPECT_TRUE(test_support::eventually([&] { return served.handle->active_connections() == 0; }, 30s));
  }
}

TEST_F(BridgeServer, AnAgentThatNeverReadsIsClosedPastTheBacklog) {
  ASSERT_TRUE(served.handle);
  std::signal(SIGPIPE, SIG_IGN);  // the bridge may go while we still write
  Bridge b(args(), env({"VARNHELM_MCP_PAIR=c-1." + kSecretText}));
  b.write(std::string(kInit) + "\n");
  ASSERT_TRUE(b.line());
  // Each is answered with its 64 KiB id: 13 MiB of answers nobody reads.
  const std::string line =
      R"({"jsonrpc":"2.0","id":")" + std::string(65'536, 'i') + R"(","method":"nothing/here"})" "\n";
  // A failed write ends the loop early and is no test failure, since the bridge may already be
  // gone; the ignored SIGPIPE turns that case into a false return.
  for (int i = 0; i < 200 && b.write(line); ++i) {
  }
  EXPECT_TRUE(served.backend->saw("closed backlog"));
  b.close_in();
  b.out().close();
  EXPECT_TRUE(b.wait(30s));
  EXPECT_TRUE(test_support::eventually([&] { return served.handle->active_connections() == 0; }));
}

TEST_F(BridgeServer, ARevokedKeyEndsWithTheRepairHint) {
  ASSERT_TRUE(served.handle);
  Bridge b(args(), env({"VARNHELM_MCP_PAIR=c-rev." + kSecretText}));
  b.write(std::string(kInit) + "\n");
  auto line = b.line();
  ASSERT_TRUE(line);
  const std::string message = json_of(*line)["error"].value("message", "");
  EXPECT_NE(message.find("--client default --repair"), std::string::npos) << message;
  // The input is still open here, so the bridge must end by itself after passing on the error.
  EXPECT_EQ(b.wait(), 1);
}

}  // namespace
