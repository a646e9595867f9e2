// Recording wired into the terminals: an SSH terminal on a loopback sshd, a
// local shell and a serial line on a socat pty pair, each through the API's
// own services, with recording, input recording and the text log on.
#include <stdio.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orv_api/recording/service.hpp"
#include "serial/fixture.hpp"
#include "ssh/service_fixture.hpp"

namespace sshtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs whole terminal sessions with recording, input recording and text logging switched on by
// these settings, then compares the files left below the logs folder with what was typed and
// shown. Each test waits until the terminal has shown the expected output, ends the session,
// flushes the recording manager and then reads the one recording and the one text log. The
// settings must be saved before a session opens. Timestamps are off so that text logs can be
// compared with plain lines.
const Json kSettings = j(R"({
  "recording": {"defaultOn": true, "includeInput": true},
  "terminal": {"textLog": true, "textLogPattern": "%name_%user", "textLogTimestamps": false}
})");

// What a command prints on its standard output; empty when it fails.
std::string output_of(const std::string& command) {
  // The output is collected until fread() returns 0, and it counts only if the command then exits
  // with status 0. A failed command therefore looks the same as one that printed nothing.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  return ::pclose(pipe) == 0 ? out : std::string();
}

// Every file below the folder, read whole.
std::vector<std::pair<fs::path, std::string>> contents(const fs::path& dir) {
  std::vector<std::pair<fs::path, std::string>> out;
  std::error_code ec;
  // With the error code, a folder that does not exist gives an empty list instead of an exception.
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file()) out.emplace_back(e.path(), apitest::read_file(e.path()));
  }
  return out;
}

class RecordingSessions : public SshServiceFx {
 protected:
  // The API's own terminal service, so that its recording hooks are the
  // program's.
  void start_recorded() {
    // The order matters: start() brings up the API, the settings are saved before a session
    // exists, and the fixture's own service is shut down before the API's service takes its place.
    start();
    ASSERT_TRUE(core()->settings.save(kSettings));
    service->shutdown();
    service = api->ssh();
  }
  fs::path logs() const { return data.path() / "logs"; }
  // The one file of the folder; empty when there is not exactly one.
  fs::path only_file(const fs::path& dir) const {
    auto files = contents(dir);
    EXPECT_EQ(files.size(), 1u) << dir;
    // The failed expectation does not stop the test, so the caller gets an empty path to go on
    // with.
    return files.size() == 1 ? files[0].first : fs::path();
  }
  // Closes the session and waits until its files are complete.
  void finish(const std::string& id) {
    // Closing comes first and the session must be gone before the flush; a flush made earlier
    // could miss the last events of the session.
    ASSERT_TRUE(call("ssh:close", {id}));
    ASSERT_TRUE(gone(id));
    ASSERT_TRUE(api->recording()->manager().flush(30s));
  }
};

TEST_F(RecordingSessions, AnSshTerminalIsRecordedAndLoggedAsText) {
  start_recorded();
  const std::string id = live_session();
  EXPECT_EQ(events_of(id, "ssh:facts").at(0).args[1]["recording"], true);
  EXPECT_EQ(*api->call("logs:isRecording", {id}), true);
  // The shell has to work out 42 itself. The echoed command shows only the formula, so "rec-42"
  // proves that the command ran and its output was recorded.
  ASSERT_TRUE(run(id, "echo rec-$((6*7))\n", "rec-42"));
  ASSERT_TRUE(call("ssh:resize", {id, 100, 30}));
  // stty prints rows before columns, so the resize to 100 columns and 30 rows reads "30 100" here,
  // while the recording has it as "100x30".
  ASSERT_TRUE(run(id, "stty size\n", "30 100"));
  finish(id);
  EXPECT_EQ(*api->call("logs:isRecording", {id}), false);

  const fs::path cast = only_file(logs() / "sessions");
  const std::string file = apitest::read_file(cast);
  const Json header = Json::parse(file.substr(0, file.find('\n')));
  // The header keeps the size the session started with; the resize appears only as an event
  // further down.
  EXPECT_EQ(header["width"], 80);
  EXPECT_EQ(header["height"], 24);
  EXPECT_EQ(header["x-varnhelm"]["connId"], id);
  EXPECT_EQ(header["x-varnhelm"]["username"], user);
  EXPECT_NE(file.find(R"("r","100x30"])"), std::string::npos);
  // asciinema reads its controlling terminal; script(1) gives it one.
  EXPECT_NE(output_of("script -qec \"asciinema cat '" + cast.string() + "'\" /dev/null </dev/null").find("rec-42"),
            std::string::npos);

  auto listed = api->call("logs:recordings", {});
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_EQ((*listed)[0]["file"], cast.filename().string());
  EXPECT_EQ((*listed)[0]["connId"], id);

  const std::string text = apitest::read_file(only_file(logs() / "text"));
  EXPECT_NE(text.find("rec-42\n"), std::string::npos) << text;
  // The text log must hold no escape byte, so terminal control sequences have to be removed on the
  // way.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(RecordingSessions, AnswersToAPasswordPromptStayOutOfBothFolders) {
  start_recorded();
  const std::string id = live_session();
  // An ordinary line typed with echo on. Finding it later as an input event shows that input is
  // recorded at all, so the missing passwords are not just a sign of input recording being off.
  ASSERT_TRUE(run(id, "echo typed-marker\n", "typed-marker"));
  // The prompt text is split in the command so that only the program's own
  // output shows it whole; echo goes off before the prompt shows, as a real
  // password prompt does it.
  const std::string ask = "stty -echo; printf 'Pass''word: '; read pw; stty echo; echo; echo \"len=${#pw}\"\n";
  type(id, ask);
  ASSERT_TRUE(saw(id, "Password: "));
  type(id, "Hunter2Secret\r");
  ASSERT_TRUE(saw(id, "len=13"));
  type(id, ask);
  // The prompt text is already there from the first round, so seeing it is not enough. The last
  // prompt must lie behind the first "len=13", which means the second one is showing.
  ASSERT_TRUE(test_support::eventually(
      [&] {
        const std::string all = data_of(id);
        return all.rfind("Password: ") > all.find("len=13");
      },
      30s));
  // The second password goes in one key at a time, as a person types it, while the first was sent
  // in one piece. The lengths 13 and 11 printed by the shell show that both arrived whole.
  for (char c : std::string("Tr0ub4dor9x")) type(id, std::string(1, c));
  type(id, "\r");
  ASSERT_TRUE(saw(id, "len=11"));
  finish(id);

  const auto cast = apitest::read_file(only_file(logs() / "sessions"));
  EXPECT_NE(cast.find(R"("i","echo typed-marker)"), std::string::npos) << cast;
  for (const auto& [path, text] : contents(logs())) {
    // Parts of the passwords are looked for as well, so a leak of only some of the characters is
    // caught too.
    for (const char* secret : {"Hunter2", "Secret", "Tr0ub4dor9x", "4dor"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << path;
    }
  }
  const std::string text = apitest::read_file(only_file(logs() / "text"));
  EXPECT_NE(text.find("[redacted-input]"), std::string::npos) << text;
}

TEST_F(RecordingSessions, ALocalShellIsRecordedUntilItExits) {
  start_recorded();
  auto local = api->localpty();
  // A plain sh: the login shell's start-up files may be slow here.
  std::vector<Json> values{Json{{"shell", "path:/bin/sh"}}};
  auto started = local->call("w1", "localpty:shellStart", orv_api::Args("localpty:shellStart", values));
  ASSERT_TRUE(started && *started);
  ASSERT_EQ((**started)["ok"], true) << (**started).dump();
  // The pty id also serves as the connection id under which the manager knows the recording.
  const std::string id = (**started)["ptyId"];
  const auto write = [&](const std::string& text) {
    std::vector<Json> args{id, text};
    auto r = local->call("w1", "localpty:write", orv_api::Args("localpty:write", args));
    ASSERT_TRUE(r && *r);
  };
  EXPECT_TRUE(api->recording()->manager().is_recording(id));
  write("echo local-$((3*4))\n");
  write("exit\n");
  // No close call is made: the shell's own exit has to end the recording. Only after that does the
  // flush cover the last events.
  ASSERT_TRUE(test_support::eventually([&] { return !api->recording()->manager().is_recording(id); }, 30s));
  ASSERT_TRUE(api->recording()->manager().flush(30s));

  const std::string file = apitest::read_file(only_file(logs() / "sessions"));
  const Json header = Json::parse(file.substr(0, file.find('\n')));
  EXPECT_EQ(header["width"], 80);
  EXPECT_EQ(header["height"], 24);
  EXPECT_EQ(header["x-varnhelm"]["serverName"], "Local shell");
  EXPECT_EQ(header["x-varnhelm"]["connId"], id);
  EXPECT_NE(file.find("local-12"), std::string::npos);
  EXPECT_NE(apitest::read_file(only_file(logs() / "text")).find("local-12\n"), std::string::npos);
}

TEST_F(RecordingSessions, ASerialLineIsRecordedAndLoggedAsText) {
  // The pair stands in for a cable: the API opens one end, and the test plays the device on the
  // other.
  serial_test::SocatPair cable;
  const std::string port = cable.a().string();
  start_offline(Json::array({Json{{"id", "con"},
                                  {"name", "Bench console"},
                                  {"host", ""},
                                  {"port", 0},
                                  {"protocol", "serial"},
                                  {"groupId", nullptr},
                                  {"order", 0},
                                  {"serial",
                                   {{"port", port}, {"baud", 115200}, {"dataBits", 7}, {"parity", "even"}}}}}));
  ASSERT_TRUE(core()->settings.save(kSettings));
  serialtest::Peer far(cable.b());
  ASSERT_TRUE(far.ok());

  auto opened = api->call_from("w1", "serial:open", {Json{{"serverId", "con"}}});
  ASSERT_TRUE(opened && opened->is_string()) << (opened ? opened->dump() : opened.error().message);
  const std::string id = opened->get<std::string>();
  // Joins the data events of this connection, because a text may arrive split over several of
  // them.
  const auto received = [&] {
    std::string all;
    for (auto& e : sink->named("serial:data")) {
      if (e.args.at(0) == id) all += e.args.at(1).get<std::string>();
    }
    return all;
  };
  // Waits until the recording runs before the device sends anything, so that its first bytes are
  // not missed.
  ASSERT_TRUE(test_support::eventually([&] { return *api->call("logs:isRecording", {id}) == true; }, 30s));
  // The last line has no end yet: only closing puts it into the text log.
  ASSERT_TRUE(far.write_all("boot ok\r\nlogin: "));
  ASSERT_TRUE(test_support::eventually([&] { return received().find("login: ") != std::string::npos; }, 30s))
      << received();
  const fs::path text_log = only_file(logs() / "text");
  std::string text;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        text = apitest::read_file(text_log);
        return text.find("boot ok\n") != std::string::npos;
      },
      30s))
      << text;
  // An unfinished line is held back from the text log while the line stays open.
  EXPECT_EQ(text.find("login"), std::string::npos) << text;
  ASSERT_TRUE(api->call_from("w1", "serial:write", {id, "root\r"}));
  EXPECT_EQ(far.read_n(5), "root\r");
  ASSERT_TRUE(api->call_from("w1", "serial:close", {id}));
  ASSERT_TRUE(test_support::eventually([&] { return *api->call("logs:isRecording", {id}) == false; }, 30s));
  ASSERT_TRUE(api->recording()->manager().flush(30s));

  const std::string file = apitest::read_file(only_file(logs() / "sessions"));
  const Json header = Json::parse(file.substr(0, file.find('\n')));
  EXPECT_EQ(header["width"], 80);
  EXPECT_EQ(header["height"], 24);
  // Seven data bits, even parity and no stop bits given come out as "7E1", so one stop bit is the
  // default.
  EXPECT_EQ(header["title"], "Bench console (" + port + " 115200 7E1)");
  const Json& facts = header["x-varnhelm"];
  EXPECT_EQ(facts["serverId"], "con");
  EXPECT_EQ(facts["serverName"], "Bench console");
  EXPECT_EQ(facts["kind"], "serial");
  EXPECT_EQ(facts["port"], port);
  EXPECT_EQ(facts["config"], "115200 7E1");
  EXPECT_EQ(facts["username"], "");
  EXPECT_EQ(facts["connId"], id);
  EXPECT_FALSE(facts.contains("host"));
  EXPECT_NE(file.find("boot ok"), std::string::npos) << file;
  EXPECT_NE(file.find("login: "), std::string::npos) << file;
  EXPECT_NE(file.find(R"("i","root\r"])"), std::string::npos) << file;

  // The blank in the name becomes an underscore. The second underscore comes from the pattern, and
  // the user after it is empty.
  EXPECT_EQ(text_log.filename(), "Bench_console_.log");
  EXPECT_TRUE(test_support::eventually(
      [&] {
        text = apitest::read_file(text_log);
        return text.find("login:") != std::string::npos;
      },
      30s))
      << text;
  // Closing writes the held line without its trailing blank. The typed "root" is not there, since
  // the far end never echoed it; only the recording has it, as an input event.
  EXPECT_EQ(text, "boot ok\nlogin:\n");
}

}  // namespace
}  // namespace sshtest
