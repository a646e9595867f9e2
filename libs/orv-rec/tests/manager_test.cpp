#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

#include "fakes.hpp"
#include "orv_i18n/message.hpp"
#include "orv_rec/recorder.hpp"
#include "orv_rec/names.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace orv_rec::recorder;
using orv_core::Json;
using test_support::ScratchDir;

struct Mgr {
  ScratchDir scratch;
  std::shared_ptr<rec_test::FakeAudit> audit = std::make_shared<rec_test::FakeAudit>();
  RecordingManager mgr;

  Mgr()
      : mgr([this] {
          RecorderOptions o;
          o.default_dir = [this] { return scratch / "sessions"; };
          o.audit = audit;
          o.clock = [] { return std::int64_t{1794411012000}; };
          return o;
        }()) {
    orv_i18n::set_language("en");
  }
  void settings(bool default_on, bool include_input, bool locked = false) {
    RecSettings s;
    s.default_on = default_on;
    s.include_input = include_input;
    s.input_locked = locked;
    mgr.configure(s);
  }
  std::string header(const std::shared_ptr<SessionRecording>& rec) {
    rec->close("t");
    EXPECT_TRUE(mgr.flush(std::chrono::seconds(60)));
    const auto text = test_support::read_file(mgr.dir() / rec->file());
    return text.substr(0, text.find('\n'));
  }
};

TEST(RecWriter, StartDecisionTable) {
  struct Case {
    Json recording;
    bool default_on;
    bool recorded;
  };
  const std::vector<Case> cases = {
      {"on", false, true}, {"off", true, false}, {"On", false, false},
      {"yes", true, true}, {Json(), true, true},  {5, false, false},
  };
  for (const auto& c : cases) {
    Mgr m;
    m.settings(c.default_on, false);
    Json server{{"name", "web"}};
    if (!c.recording.is_null()) server["recording"] = c.recording;
    auto rec = m.mgr.start("c", server, std::nullopt, 80, 24);
    EXPECT_EQ(rec != nullptr, c.recorded) << c.recording.dump();
    if (!rec) {
      EXPECT_TRUE(m.audit->named("session.record.start").empty());
    }
    if (rec) rec->close("x");
  }
}

TEST(RecWriter, InputFlagFromServerUnlessLocked) {
  struct Case {
    std::string server_value;
    bool include, locked, expected;
  };
  const std::vector<Case> cases = {
      {"off", true, false, false}, {"on", false, false, true},
      {"off", true, true, true},   {"maybe", true, false, true},
  };
  for (const auto& c : cases) {
    Mgr m;
    m.settings(true, c.include, c.locked);
    auto rec = m.mgr.start("c", Json{{"name", "web"}, {"recordingInput", c.server_value}},
                           std::nullopt, 80, 24);
    ASSERT_NE(rec, nullptr);
    const auto h = m.header(rec);
    EXPECT_NE(h.find(c.expected ? "\"includesInput\":true" : "\"includesInput\":false"),
              std::string::npos)
        << c.server_value;
    const auto start = m.audit->named("session.record.start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ((*start[0].fields.detail)["includesInput"], c.expected);
  }
}

TEST(RecWriter, HeadersOfServerKinds) {
  {
    Mgr m;
    m.settings(true, false);
    auto rec = m.mgr.start("c1", Json{{"id", "s"}, {"host", "10.0.0.5"}, {"username", "root"}},
                           UserRef{"vault key", "admin"}, 100, 30);
    EXPECT_TRUE(rec->file().find("_10_0_0_5_") != std::string::npos);
    const auto h = m.header(rec);
    EXPECT_NE(h.find("\"title\":\"10.0.0.5 (admin@10.0.0.5:undefined)\""), std::string::npos) << h;
    EXPECT_NE(h.find("\"port\":null,\"username\":\"admin\",\"credential\":\"vault key\""),
              std::string::npos) << h;
    const auto ev = m.audit->named("session.record.start")[0];
    EXPECT_EQ(ev.fields.server->dump(), R"({"id":"s","name":"","host":"10.0.0.5","port":null})");
    EXPECT_EQ(ev.fields.user->dump(), R"({"username":"admin","credential":"vault key"})");
  }
  {
    Mgr m;
    m.settings(true, false);
    auto rec = m.mgr.start("c2",
                           Json{{"protocol", "serial"}, {"username", "u"},
                                {"serial", {{"port", "/dev/ttyUSB0"}, {"baud", 115200}, {"parity", "even"}, {"stopBits", 1.5}}}},
                           std::nullopt, 80, 24);
    const auto h = m.header(rec);
    EXPECT_NE(h.find("\"title\":\"/dev/ttyUSB0 (/dev/ttyUSB0 115200 8E1)\""), std::string::npos) << h;
    EXPECT_NE(h.find("\"kind\":\"serial\",\"port\":\"/dev/ttyUSB0\",\"config\":\"115200 8E1\",\"username\":\"\""),
              std::string::npos) << h;
  }
  {
    Mgr m;
    m.settings(true, false);
    auto rec = m.mgr.start("c3", Json(), std::nullopt, 80, 24);
    EXPECT_NE(rec->file().find("_server_"), std::string::npos);
    EXPECT_NE(m.header(rec).find("\"title\":\" (:undefined)\""), std::string::npos);
  }
  EXPECT_EQ(serial_summary(Json::object()), "9600 8N1");
  EXPECT_EQ(serial_summary(Json{{"baud", -1}, {"dataBits", 7}, {"parity", "odd"}, {"stopBits", 2}}), "9600 7O2");
  EXPECT_EQ(serial_summary(Json{{"parity", "mark"}}), "9600 8M1");
  EXPECT_EQ(serial_summary(Json{{"parity", "space"}, {"baud", "fast"}}), "9600 8S1");
}

TEST(RecWriter, RegistryAndExit) {
  Mgr m;
  m.settings(true, false);
  EXPECT_FALSE(m.mgr.is_recording("never"));
  auto first = m.mgr.start("c", Json{{"name", "a"}}, std::nullopt, 80, 24);
  auto second = m.mgr.start("c", Json{{"name", "b"}}, std::nullopt, 80, 24);
  auto other = m.mgr.start("d", Json{{"name", "c"}}, std::nullopt, 80, 24);
  first->close("gone");
  EXPECT_TRUE(m.mgr.is_recording("c"));
  EXPECT_EQ(m.mgr.active_files().size(), 2u);
  other->output("tail");
  m.mgr.close_all("app quit");
  m.mgr.close_all("app quit");
  EXPECT_TRUE(m.mgr.active_files().empty());
  EXPECT_TRUE(m.mgr.flush());
  EXPECT_EQ(m.audit->named("session.record.stop").size(), 3u);
  EXPECT_NE(test_support::read_file(m.mgr.dir() / other->file()).find("\"tail\""), std::string::npos);

  EXPECT_EQ(m.mgr.resolve("x.cast").error(), "The recording file name is not valid.");
  EXPECT_EQ(*m.mgr.resolve(other->file()), m.mgr.dir() / other->file());
  orv_i18n::set_language("ko");
  EXPECT_EQ(m.mgr.resolve("web_0123abcd.cast").error(), orv_i18n::Msg("be.rec.badFileName").render_in("ko"));
  orv_i18n::set_language("en");
}

TEST(CastReader, AsciinemaPlaysAWrittenFile) {
  if (std::system("command -v asciinema >/dev/null 2>&1") != 0) GTEST_SKIP() << "asciinema not installed";
  Mgr m;
  m.settings(true, true);
  auto rec = m.mgr.start("c", Json{{"name", "한글 서버"}, {"host", "h"}, {"port", 22}}, std::nullopt, 80, 24);
  rec->output("hello \xED\x95\x9C\xEA\xB8\x80\r\n");
  rec->input("ls\r");
  rec->resize(100, 30);
  rec->output("\x1b[31mred\x1b[0m\tdone\r\n");
  rec->close("end");
  ASSERT_TRUE(m.mgr.flush(std::chrono::seconds(60)));
  const auto path = m.mgr.dir() / rec->file();
  // asciinema cat insists on a controlling terminal: give it a raw pty.
  const auto runner = m.scratch / "cat.py";
  test_support::write_file(runner, R"(import os, pty, sys, tty
pid, fd = pty.fork()
if pid == 0:
    tty.setraw(0)
    os.execvp("asciinema", ["asciinema", "cat", sys.argv[1]])
out = b""
while True:
    try:
        b = os.read(fd, 65536)
    except OSError:
        break
    if not b:
        break
    out += b
sys.stdout.buffer.write(out)
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
)");
  const std::string cmd = "python3 '" + runner.string() + "' '" + path.string() + "' 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_EQ(out, "hello \xED\x95\x9C\xEA\xB8\x80\r\n\x1b[31mred\x1b[0m\tdone\r\n");
}

}  // namespace
