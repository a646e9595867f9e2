// The bridge program end to end against a scripted server: handshake
// failures, pairing, rotation, relaying and its limits, the refusal of
// another user's socket and the answers when nothing can start.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <sstream>
#include <thread>

#include "run_support.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/sshd.hpp"
#include "test_support/wait.hpp"
#include "varnhelm_version.hpp"

namespace {

using namespace bridgetest;
namespace fs = std::filesystem;

// 43 characters of 6 bits are 258 bits: 32 bytes and two spare bits, with no padding sign.
const std::string kSecretText(43, 'A');  // 32 zero bytes
// Tests compare the relayed line with this text byte for byte, and the pair request takes its
// claimed name and version from clientInfo.
const std::string kInit =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"Claude Code","version":"2.0"}}})";
constexpr std::string_view kNonce = "AAAAAAAAAAAAAAAAAAAAAA==";

// Gives each test its own scratch folder and points the bridge's home, data and log folders into
// it. A test that needs a server creates the FakeServer before the Bridge, because a bridge that
// finds no socket gives up with code 2. The test then plays the program's side of the handshake
// line by line.
class BridgeRun : public ::testing::Test {
 protected:
  BridgeRun() {
    // The data folder isn't made here, yet the pairing test finds a key file below it, so the
    // bridge has to create the folders itself.
    fs::create_directories(dir / "ud" / "diag");
    fs::create_directories(dir / "home");
  }
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> e = {"HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                                  "VARNHELM_USER_DATA=" + (dir / "ud").string(), "PATH=/usr/bin:/bin"};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  // Client id and secret are joined by a dot. With this value the bridge opens with a hello as
  // c-1; without it, and without a stored key, it asks to pair.
  std::vector<std::string> pair_env() const { return env({"VARNHELM_MCP_PAIR=c-1." + kSecretText}); }
  std::vector<std::string> args(std::vector<std::string> more = {}) const {
    std::vector<std::string> a = {"--socket", sock.string()};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  // The label is what --client names; without that option the bridge uses "default", as the pair
  // request shows.
  fs::path key_file(const std::string& label = "default") const {
    return dir / "data" / "Varnhelm" / "mcp" / ("client-" + label + ".key");
  }
  std::string log() const { return test_support::read_file(dir / "ud" / "diag" / "bridge.log"); }

  // Greets, reads the hello and answers "ready".
  static bool accept_hello(LineFd& c) {
    // This fits a bridge that already has a secret. One that has none sends "pair" where the hello
    // is expected, and the result is false.
    if (!c.send_line(R"({"t":"srv","proto":1,"nonce":")" + std::string(kNonce) + R"(","appVersion":"x"})")) return false;
    auto hello = c.line();
    if (!hello || json_of(*hello)["t"] != "hello") return false;
    return c.send_line(R"({"t":"ready","connectionId":"k1"})");
  }

  // Must stay above sock, which is built from it: members are initialized in the order they are
  // declared.
  test_support::ScratchDir dir{"bridge"};
  fs::path sock = dir / "s";
};

TEST_F(BridgeRun, NoServerAnswersTheInitializeIdAndExits2) {
  // The id comes back as written, whatever a number type could hold.
  for (const std::string id : {R"("init-7")", "12345678901234567890123", "1.0", "-0", R"("\u00e9")"}) {
    // No server is made in this test, so nothing exists at the socket path.
    Bridge b(args(), env());
    ASSERT_TRUE(b.write(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"initialize","params":{}})" "\n"));
    auto line = b.line();
    ASSERT_TRUE(line) << id;
    // The raw text is compared, because parsing would hide the differences: the 23-digit id
    // doesn't fit 64 bits, 1.0 could come back as 1, and the escaped letter as the letter itself.
    EXPECT_EQ(*line, R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32000,"message":"Start Varnhelm first"}})");
    EXPECT_EQ(b.wait(), 2);
    EXPECT_NE(b.err().find("Start Varnhelm first."), std::string::npos);
  }
  EXPECT_EQ(test_support::file_mode(dir / "ud" / "diag" / "bridge.log"), 0600u);
  EXPECT_NE(log().find("[bridge] varnhelm-mcp finished code=2"), std::string::npos);
}

// The program runs with MCP off by policy and left its note beside the
// socket: the bridge says so, in the terminal's language. A note whose
// process is gone, or that reads otherwise, leaves the plain answer.
TEST_F(BridgeRun, MCPOffByPolicyIsToldAsSuchWhileTheProgramRuns) {
  const fs::path note = sock.string() + ".off";
  struct Case {
    std::string note;
    std::string lang;
    std::string err;  // found in standard error
    std::string answer;
  };
  // The test's own process id serves as a program that is surely running; ended_pid() below
  // supplies one that is gone.
  const std::string running = std::to_string(::getpid());
  const std::vector<Case> cases = {
      {"policy " + running + "\n", "C", "Varnhelm is running, but your administrator's policy turns MCP off",
       "MCP is turned off by the administrator's policy in Varnhelm"},
      {"policy " + running + "\n", "ko_KR.UTF-8", "관리자 정책으로 MCP가 꺼져 있어",
       "MCP is turned off by the administrator's policy in Varnhelm"},
      {"policy " + std::to_string(test_support::ended_pid()) + "\n", "C", "Start Varnhelm first.", "Start Varnhelm first"},
      {"policy x\n", "C", "Start Varnhelm first.", "Start Varnhelm first"},
  };
  // No server listens in any of these cases, so the exit code stays 2 and the note changes just
  // the wording.
  for (const auto& c : cases) {
    test_support::write_file(note, c.note);
    Bridge b(args(), env({"LANG=" + c.lang}));
    ASSERT_TRUE(b.write(R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{}})" "\n"));
    auto line = b.line();
    ASSERT_TRUE(line) << c.note;
    // The JSON answer stays English under a Korean locale too; the text on standard error is what
    // follows the language.
    EXPECT_EQ(json_of(*line)["error"]["message"], c.answer) << c.note;
    EXPECT_EQ(b.wait(), 2);
    EXPECT_NE(b.err().find(c.err), std::string::npos) << b.err();
  }
}

TEST_F(BridgeRun, MalformedPairValueExits1AndIsNeverLogged) {
  // A well-formed value is an id, a dot and 43 characters. The first case has 43 but ends in a
  // padding sign, the second has no dot, and the third has 44.
  for (const std::string& value : {std::string("c-1.") + std::string(42, 'A') + "=", std::string("nodot"),
                                   "c-1." + std::string(44, 'A')}) {
    Bridge b(args(), env({"VARNHELM_MCP_PAIR=" + value}));
    EXPECT_EQ(b.wait(), 1);
    // The whole output is compared, so the value can't have slipped into standard error either.
    EXPECT_EQ(b.err(), "varnhelm-mcp: VARNHELM_MCP_PAIR is malformed\n");
    EXPECT_EQ(log().find(value), std::string::npos);
  }
  // Shows that the failure did reach the log, so the searches above weren't made in an empty one.
  EXPECT_NE(log().find("VARNHELM_MCP_PAIR is malformed (value not logged)"), std::string::npos);
}

TEST_F(BridgeRun, GreetingsThatEndTheHandshake) {
  // One server lasts through all the cases; each pass starts a new bridge and accepts a new
  // connection.
  FakeServer server(sock);
  ASSERT_TRUE(server.ok());
  // The protocol number is checked by type as well as value: 2, the string "1" and 1.0 all count
  // as a mismatch. An array, or an object without "t", is no greeting at all. The last case is
  // 65537 spaces, one more than 64 KiB.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"t":"srv","proto":2,"nonce":""})", "Protocol version mismatch. Update Varnhelm or varnhelm-mcp."},
      {R"({"t":"srv","proto":"1","nonce":""})", "Protocol version mismatch. Update Varnhelm or varnhelm-mcp."},
      {R"({"t":"srv","proto":1.0,"nonce":""})", "Protocol version mismatch. Update Varnhelm or varnhelm-mcp."},
      {R"({"t":"srv","proto":1,"nonce":"A"})", "Bad greeting from Varnhelm."},
      {R"([1])", "Unexpected greeting from the socket (is this Varnhelm?)."},
      {R"({"proto":1})", "Unexpected greeting from the socket (is this Varnhelm?)."},
      {"{nope", "Varnhelm sent an unreadable message."},
      {std::string(65537, ' '), "Varnhelm sent an oversized message."},
  };
  for (const auto& [greeting, message] : cases) {
    Bridge b(args(), pair_env());
    ASSERT_TRUE(b.write(kInit + "\n"));
    auto c = server.accept();
    ASSERT_TRUE(c);
    // The result isn't checked: a bridge that gives up in the middle of the long line may close
    // first, and what counts is the answer it gives below.
    c->send_line(greeting);
    auto line = b.line();
    ASSERT_TRUE(line) << greeting.substr(0, 40);
    EXPECT_EQ(json_of(*line)["error"]["message"], message) << greeting.substr(0, 40);
    // The waiting initialize request gets the error under its own id, so the client isn't left
    // without a reply.
    EXPECT_EQ(json_of(*line)["id"], 1);
    EXPECT_EQ(b.wait(), 1);
    EXPECT_TRUE(c->closed());
    EXPECT_EQ(c->pending(), "");  // no hello after a bad greeting
  }
  EXPECT_NE(log().find("WARN  [bridge] handshake with the app failed code=1 message=Bad greeting from Varnhelm."),
            std::string::npos);
  EXPECT_EQ(log().find(kSecretText), std::string::npos);
}

TEST_F(BridgeRun, ASilentServerTimesOutTheGreeting) {
  FakeServer server(sock);
  Bridge b(args(), pair_env());
  ASSERT_TRUE(b.write(kInit + "\n"));
  auto c = server.accept();
  ASSERT_TRUE(c);
  // The clock starts once the connection is accepted, which can be a little after the bridge began
  // to wait. The bound of 4500 ms shows that the bridge waited for a greeting and didn't give up
  // at once.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b.wait(), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
  EXPECT_NE(b.err().find("Varnhelm did not answer in time."), std::string::npos);
}

TEST_F(BridgeRun, AKoreanTerminalIsToldInKoreanThatTheProgramHungUp) {
  FakeServer server(sock);
  Bridge b(args(), env({"VARNHELM_MCP_PAIR=c-1." + kSecretText, "LANG=ko_KR.UTF-8"}));
  ASSERT_TRUE(b.write(kInit + "\n"));
  auto c = server.accept();
  ASSERT_TRUE(c);
  // Hanging up before any greeting is a failed handshake with code 1. The pairing test hangs up
  // after "ready", and there the code is 0.
  c->close();
  EXPECT_EQ(b.wait(), 1);
  EXPECT_NE(b.err().find("varnhelm-mcp: Varnhelm이 연결을 닫았습니다.\n"), std::string::npos) << b.err();
}

TEST_F(BridgeRun, ErrorsAfterHelloNameTheLabelWhenRevoked) {
  FakeServer server(sock);
  struct Case {
    std::string code;
    std::string locale;
    std::string said;
  };
  // In English the server's own message is printed, and "revoked" adds the repair command to it.
  // In Korean the bridge puts its own sentence in place of the server's "No.". The command carries
  // the label from --client, so it can be pasted as it stands.
  for (const auto& [code, locale, said] : std::vector<Case>{
           {"revoked", "", "No. Run `varnhelm-mcp --client work-1 --repair` to pair again."},
           {"badProof", "", "No."},
           {"revoked", "LANG=ko_KR.UTF-8",
            "Varnhelm에서 이 에이전트를 폐기했습니다. 다시 페어링하려면 `varnhelm-mcp --client work-1 --repair` 명령을 실행하세요."},
           {"expired", "LC_ALL=ko_KR.UTF-8",
            "이 에이전트의 페어링이 만료되었습니다. 다시 페어링하려면 `varnhelm-mcp --client work-1 --repair` 명령을 실행하세요."}}) {
    SCOPED_TRACE(code + " " + locale);
    // An empty locale goes through pair_env(), since an empty string would be an environment entry
    // without a name.
    Bridge b(args({"--client", "work-1"}), locale.empty() ? pair_env() : env({"VARNHELM_MCP_PAIR=c-1." + kSecretText, locale}));
    ASSERT_TRUE(b.write(kInit + "\n"));
    auto c = server.accept();
    ASSERT_TRUE(c);
    c->send_line(R"({"t":"srv","proto":1,"nonce":""})");
    auto hello = c->line();
    ASSERT_TRUE(hello);
    auto h = json_of(*hello);
    // The label comes from the command line and the client id from the part of the pairing value
    // before the dot.
    EXPECT_EQ(h["label"], "work-1");
    EXPECT_EQ(h["clientId"], "c-1");
    c->send_line(R"({"t":"error","code":")" + code + R"(","message":"No."})");
    EXPECT_EQ(b.wait(), 1);
    EXPECT_NE(b.err().find("varnhelm-mcp: " + said + "\n"), std::string::npos) << b.err();
  }
}

TEST_F(BridgeRun, PairingStoresTheGrantAndRelays) {
  FakeServer server(sock);
  // With neither a pairing value nor a stored key, the bridge has to pair.
  Bridge b(args(), env());
  ASSERT_TRUE(b.write(kInit + "\n"));
  auto c = server.accept();
  ASSERT_TRUE(c);
  c->send_line(R"({"t":"srv","proto":1,"nonce":""})");
  auto pair = c->line();
  ASSERT_TRUE(pair);
  // Comparing the whole line also fixes the order of the keys. The claimed kind is worked out from
  // the client's name, so the bridge must have read the initialize request before it sends this.
  EXPECT_EQ(*pair, R"({"t":"pair","proto":1,"label":"default","bridgeVersion":")" VARNHELM_VERSION
                   R"(","claimed":{"kind":"claude-code","name":"Claude Code","version":"2.0"}})");
  c->send_line(R"({"t":"pair-code","pairId":"p","code":"123456"})");
  // Waits for the end of the prompt, so that the checks after it see the complete text and not a
  // part of it.
  ASSERT_TRUE(test_support::eventually([&] { return b.err().find("(120 s)") != std::string::npos; }));
  EXPECT_NE(b.err().find("Enter code 123-456 in Varnhelm (120 s)"), std::string::npos);
  // Without a locale the prompt is English only.
  EXPECT_EQ(b.err().find("입력하세요"), std::string::npos) << b.err();
  // The grant names no expiry, and the file then stores 0 for it.
  c->send_line(R"({"t":"pair-granted","clientId":"c-9","secret":")" + kSecretText + R"("})");
  // The file is read right after this line arrives, without waiting, so the bridge must have
  // written it before it confirms.
  EXPECT_EQ(c->line(), R"({"t":"pair-stored"})");
  EXPECT_EQ(test_support::read_file(key_file()),
            R"({"clientId":"c-9","secret":")" + kSecretText + R"(","expiresAt":0})" "\n");
  EXPECT_EQ(test_support::file_mode(key_file()), 0600u);
  c->send_line(R"({"t":"ready","connectionId":"k1"})");
  // The initialize request was written before pairing began. The bridge holds it until "ready" and
  // then passes it on unchanged.
  EXPECT_EQ(c->line(), kInit);
  // send_line() adds the newline, so the line ends in a carriage return and a newline. Towards the
  // client the carriage return is kept; from standard input it is stripped, as RawStdinLines
  // shows.
  c->send_line(R"({"jsonrpc":"2.0","id":1,"result":{}})" "\r");
  EXPECT_EQ(b.line(), R"({"jsonrpc":"2.0","id":1,"result":{}})" "\r");
  // Standard error is read on a thread of its own.
  EXPECT_TRUE(test_support::eventually([&] { return b.err().find("Paired with Varnhelm as c-9.") != std::string::npos; }))
      << b.err();
  // Once the session is ready, a server that hangs up is a normal end.
  c->close();
  EXPECT_EQ(b.wait(), 0);
}

TEST_F(BridgeRun, TheKoreanPairingPromptFollowsTheLocale) {
  FakeServer server(sock);
  Bridge b(args(), env({"LANG=ko_KR.UTF-8"}));
  ASSERT_TRUE(b.write(kInit + "\n"));
  auto c = server.accept();
  ASSERT_TRUE(c);
  c->send_line(R"({"t":"srv","proto":1,"nonce":""})");
  ASSERT_TRUE(c->line());
  // The code ends in 2 for the sake of the particle: 2 is read 이, which ends in a vowel and takes
  // 를, while 6, read 육, would take 을.
  c->send_line(R"({"t":"pair-code","pairId":"p","code":"123452"})");
  ASSERT_TRUE(test_support::eventually([&] { return b.err().find("(120초)") != std::string::npos; }));
  EXPECT_NE(b.err().find("Varnhelm에서 코드 123-452를 입력하세요 (120초)\n"), std::string::npos) << b.err();
  EXPECT_EQ(b.err().find("Enter code"), std::string::npos) << b.err();
  c->send_line(R"({"t":"pair-granted","clientId":"c-9","secret":")" + kSecretText + R"("})");
  EXPECT_EQ(c->line(), R"({"t":"pair-stored"})");
  EXPECT_TRUE(test_support::eventually([&] { return b.err().find("Varnhelm과 페어링했습니다(클라이언트 c-9).\n") != std::string::npos; }))
      << b.err();
  EXPECT_EQ(b.err().find("Paired with"), std::string::npos) << b.err();
}

TEST_F(BridgeRun, APairingTurnedDownSaysWhyInTheTerminalsLanguage) {
  FakeServer server(sock);
  struct Case {
    std::string answer;
    std::string locale;
    std::string said;
  };
  // The cases cover a pairing denied by the user's side and two refusals with a reason, and they
  // set the language through LANG as well as LC_MESSAGES.
  for (const auto& [answer, locale, said] : std::vector<Case>{
           {R"({"t":"pair-denied","reason":"denied"})", "LANG=ko_KR.UTF-8", "Varnhelm에서 페어링을 거부했습니다."},
           {R"({"t":"pair-refused","reason":"maxClients"})", "LC_MESSAGES=ko_KR.UTF-8",
            "Varnhelm에 페어링된 클라이언트가 이미 최대 수입니다. 먼저 하나를 지우세요."},
           {R"({"t":"pair-refused","reason":"disabled"})", "LANG=en_US.UTF-8",
            "MCP is turned off in Varnhelm. Turn it on in Settings first."}}) {
    SCOPED_TRACE(answer + " " + locale);
    Bridge b(args(), env({locale}));
    ASSERT_TRUE(b.write(kInit + "\n"));
    auto c = server.accept();
    ASSERT_TRUE(c);
    c->send_line(R"({"t":"srv","proto":1,"nonce":""})");
    // The pair request is read first, so the answer arrives at the stage where the bridge expects
    // one.
    ASSERT_TRUE(c->line());
    c->send_line(answer);
    EXPECT_EQ(b.wait(), 1);
    EXPECT_NE(b.err().find("varnhelm-mcp: " + said + "\n"), std::string::npos) << b.err();
  }
}

TEST_F(BridgeRun, ReadyWithoutAGrantRelaysAndStoresNothing) {
  FakeServer server(sock);
  Bridge b(args(), env());
  auto c = server.accept();
  ASSERT_TRUE(c);
  c->send_line(R"({"t":"srv","proto":1,"nonce":""})");
  // Nothing has been written to standard input yet, so the bridge opens the pairing without an
  // initialize request.
  ASSERT_TRUE(c->line());
  // The server skips the code and the grant, so the bridge has no secret to store and goes
  // straight to relaying.
  c->send_line(R"({"t":"ready","connectionId":"k1"})");
  ASSERT_TRUE(b.write("{\"id\":2}\n"));
  EXPECT_EQ(c->line(), "{\"id\":2}");
  EXPECT_FALSE(fs::exists(key_file()));
  // The end of standard input ends the session with code 0, and the bridge then closes its side of
  // the socket.
  b.close_in();
  EXPECT_EQ(b.wait(), 0);
  EXPECT_TRUE(c->closed());
}

TEST_F(BridgeRun, RotationRewritesTheStoredKey) {
  // A stored key takes the place of the pairing value, so the hello below names c-5. The modes set
  // next are private to the user, like those of a file the bridge writes.
  test_support::write_file(key_file(), R"({"clientId":"c-5","secret":")" + kSecretText + R"(","expiresAt":77})");
  ::chmod(key_file().parent_path().c_str(), 0700);
  ::chmod(key_file().c_str(), 0600);
  FakeServer server(sock);
  Bridge b(args(), env());
  auto c = server.accept();
  ASSERT_TRUE(c);
  c->send_line(R"({"t":"srv","proto":1,"nonce":""})");
  auto hello = c->line();
  ASSERT_TRUE(hello);
  EXPECT_EQ(json_of(*hello)["clientId"], "c-5");
  // With the Q added below this makes 43 characters. Q has the value 16, or 010000, so the two
  // spare bits at the end are zero, as a proper encoding of 32 bytes needs.
  const std::string fresh(42, 'B');
  // The new secret comes between the hello and "ready", and it has to be stored and confirmed
  // before the session starts.
  c->send_line(R"({"t":"rotate","secret":")" + fresh + "Q\"}");
  EXPECT_EQ(c->line(), R"({"t":"rotate-stored"})");
  // Just the secret changes; the client id and the expiry of 77 are carried over from the old
  // file.
  EXPECT_EQ(test_support::read_file(key_file()), R"({"clientId":"c-5","secret":")" + fresh + R"(Q","expiresAt":77})" "\n");
  c->send_line(R"({"t":"ready","connectionId":"k1"})");
  b.close_in();
  EXPECT_EQ(b.wait(), 0);
}

TEST_F(BridgeRun, ProgramLinesUpTo8MiBAreCopied) {
  FakeServer server(sock);
  Bridge b(args(), pair_env());
  auto c = server.accept();
  ASSERT_TRUE(c && accept_hello(*c));
  // With its newline this line is exactly 8388608 bytes, or 8 MiB. The second line has 8388608
  // characters before the newline, one too many.
  const std::string just(8388607, 'x');
  // The lines are far larger than the socket and pipe buffers, so they are sent from a second
  // thread while this one reads. On one thread both sides would wait for each other.
  std::thread feed([&] {
    c->send_line(just);
    c->send(std::string(8388608, 'y') + "\n");
  });
  auto first = b.line(60s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), just.size());
  // The oversized line ends the session, but the code is 0 as after a normal hang-up.
  EXPECT_EQ(b.wait(60s), 0);
  feed.join();
  // No second line came out.
  EXPECT_FALSE(b.line(100ms));
}

TEST_F(BridgeRun, RawStdinLines) {
  FakeServer server(sock);
  Bridge b(args(), pair_env());
  auto c = server.accept();
  ASSERT_TRUE(c && accept_hello(*c));
  const std::string big_params = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"x":")" +
                                 std::string(1000000, 'p') + "\"}}";
  // The bridge doesn't judge these: text that isn't JSON, a batch and an object as id all go
  // through. The last one is a little over 1000000 bytes, still below the limit of 1048576.
  const std::vector<std::string> forwarded = {"not json {", R"([{"id":1,"method":"a"},{"id":2,"method":"b"}])",
                                              R"({"id":{"odd":true},"method":"m"})", big_params};
  // Writing more than a megabyte can block until the bridge has passed it on, so this happens
  // beside the reads below.
  std::thread writer([&] {
    // The carriage return is stripped and the empty line after it dropped: the server sees
    // neither.
    for (const auto& l : forwarded) b.write(l + "\r\n\n");
    // 1100000 characters are over 1 MiB. The id stands at the front here, so it is known before
    // the limit is reached.
    b.write(R"({"id":-42,"method":"m","params":")" + std::string(1100000, 'z') + "\"}\n");
    b.write("{\"id\":4}\n");
  });
  for (const auto& l : forwarded) EXPECT_EQ(c->line(), l);
  auto reply = b.line();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"jsonrpc":"2.0","id":-42,"error":{"code":-32600,"message":"Message exceeds the 1 MiB limit"}})");
  // The program hears of the refusal, not of the request.
  const std::string notice = R"({"jsonrpc":"2.0","method":"notifications/varnhelm/oversize"})";
  EXPECT_EQ(c->line(), notice);
  EXPECT_EQ(c->line(), "{\"id\":4}");
  // The main thread writes to the same pipe from here on; without the join the two could mix their
  // bytes.
  writer.join();
  // The id written last, as the SDK writes it, is found past the limit: the
  // request is answered and the session goes on.
  ASSERT_TRUE(b.write(R"({"params":")" + std::string(1100000, 'z') + "\",\"id\":5}\n"));
  reply = b.line();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Message exceeds the 1 MiB limit"}})");
  EXPECT_EQ(c->line(), notice);
  ASSERT_TRUE(b.write("{\"id\":6}\n"));
  EXPECT_EQ(c->line(), "{\"id\":6}");
  // Over the limit without any id: there is no request to answer, and the session ends, nothing sent.
  ASSERT_TRUE(b.write(R"({"method":"notifications/x","params":")" + std::string(1100000, 'z') + "\"}\n"));
  EXPECT_EQ(b.wait(), 1);
  // wait() has returned a code by now, so err() joins its reader first and holds the complete
  // output.
  EXPECT_NE(b.err().find("message over 1 MiB without a readable id; closing"), std::string::npos);
  EXPECT_TRUE(c->closed());
}

TEST_F(BridgeRun, AnotherUsersSocketIsRefusedBeforeAnyByte) {
  const auto* user = test_support::test_user();
  // Starting a server as someone else needs a second account, which the helper supplies under
  // root.
  if (!user) GTEST_SKIP() << "needs root to make a second user";
  // The other user must be able to pass through the scratch folder and to create the socket and
  // the file in this one.
  fs::create_directory(dir / "other");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "other").c_str(), 0777);
  const fs::path theirs = dir / "other" / "s";
  const fs::path got = dir / "other" / "got";
  // socat listens as the other user and writes what it receives to a file. Mode 0777 leaves no
  // file permission in the way, so the refusal has to come from checking who serves the socket.
  test_support::Process server({"setpriv", "--reuid=" + user->name, "--regid=" + user->name, "--clear-groups",
                                "socat", "UNIX-LISTEN:" + theirs.string() + ",mode=0777",
                                "CREATE:" + got.string()});
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(theirs); }));
  Bridge b({"--socket", theirs.string()}, pair_env());
  ASSERT_TRUE(b.write(kInit + "\n"));
  auto line = b.line();
  ASSERT_TRUE(line);
  EXPECT_EQ(json_of(*line)["error"]["message"], "Refusing to connect: the server is not running as this user");
  // Code 3 sets this refusal apart from a failed handshake (1) and a missing server (2).
  EXPECT_EQ(b.wait(), 3);
  EXPECT_NE(b.err().find("socket server runs as another user"), std::string::npos);
  EXPECT_EQ(test_support::read_file(got), "");
}

}  // namespace

namespace {

// "Max core file size" of a running process: its soft and hard limit.
std::string core_limit_of(pid_t pid) {
  // The kernel lists the limits of a process in columns: name, soft, hard, unit. A line with 0 and
  // unlimited gives "0 unlimited". The process must still exist.
  std::istringstream limits(test_support::read_file("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(limits, line);) {
    if (line.starts_with("Max core file size")) {
      std::istringstream words(line.substr(std::string_view("Max core file size").size()));
      std::string soft, hard;
      words >> soft >> hard;
      return soft + " " + hard;
    }
  }
  return "";
}

// The core size limit of this test process raised to its hard limit for the
// scope, so that only the bridge's own choice keeps it from a core.
class RaisedCoreLimit {
 public:
  RaisedCoreLimit() {
    ::getrlimit(RLIMIT_CORE, &old_);
    // Raising the soft limit up to the hard one needs no privilege. Child processes inherit the
    // limits, so the object has to exist before the bridge is started.
    rlimit raised = old_;
    raised.rlim_cur = raised.rlim_max;
    ::setrlimit(RLIMIT_CORE, &raised);
  }
  // The limit belongs to the whole test process, so it is put back for the tests that follow.
  ~RaisedCoreLimit() { ::setrlimit(RLIMIT_CORE, &old_); }
  RaisedCoreLimit(const RaisedCoreLimit&) = delete;
  RaisedCoreLimit& operator=(const RaisedCoreLimit&) = delete;

 private:
  rlimit old_{};
};

class BridgeCoreFault : public BridgeRun {
 protected:
  void SetUp() override {
    rlimit limit{};
    // With a hard limit of 0 the bridge would show "0 0" without doing anything, and the developer
    // case could not differ from it.
    if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_max == 0) GTEST_SKIP() << "the core size limit is 0";
  }

  // A bridge that has shown the pairing secret and relays.
  static bool connect(Bridge& b, FakeServer& server) {
    if (!b.write(kInit + "\n")) return false;
    auto c = server.accept();
    if (!c || !accept_hello(*c)) return false;
    // The request comes through only after "ready", so its arrival proves that the handshake is
    // over.
    return c->line() == kInit;
  }
};

// Started with room for a core, the bridge leaves none: a crash while it
// holds the pairing secret writes no core file.
TEST_F(BridgeCoreFault, AConnectedBridgeHasNoRoomForACoreUnlessDevelopmentOverridesAreOn) {
  FakeServer server(sock);
  ASSERT_TRUE(server.ok());
  const RaisedCoreLimit raised;
  Bridge b(args(), pair_env());
  ASSERT_TRUE(connect(b, server));
  // Both limits are 0. A soft limit alone could be raised again up to the hard one.
  EXPECT_EQ(core_limit_of(b.pid()), "0 0");
  // A developer keeps the limit the bridge was started with.
  Bridge dev(args(), env({"VARNHELM_MCP_PAIR=c-1." + kSecretText, "VARNHELM_DEV=1"}));
  ASSERT_TRUE(connect(dev, server));
  EXPECT_NE(core_limit_of(dev.pid()), "0 0");
}

}  // namespace
