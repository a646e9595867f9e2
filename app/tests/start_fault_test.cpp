// Starts through the real start-up and back end over a data folder that a
// fault left behind: a damaged file, a writer killed mid-save, a full disk.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "event_sink.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/json.hpp"
#include "startup.hpp"
#include "support.hpp"
#include "test_support/small_disk.hpp"

namespace {

namespace fs = std::filesystem;
using apptest::Json;

// One run of the program over `data`: the start-up with a real back end,
// kept running until the object ends (its lock and back end with it).
struct ProgramRun {
  // The start-up dependencies hold pointers to the boxes, and the start fills the shell, so both
  // are declared first and outlive the rest.
  apptest::ScriptedBoxes boxes;
  apptest::Shell shell{false};
  varnhelm::StartupDeps deps;
  std::expected<varnhelm::Started, std::string> started;

  explicit ProgramRun(const fs::path& data) {
    deps.machine.program_folder = [] { return std::optional<fs::path>(); };
    // Names other than the data folder's read as unset, so variables of the machine running the
    // tests do not reach the start-up through here. The path is captured by value because the
    // function stays in the dependencies.
    deps.machine.env = [data](const std::string& name) -> std::optional<std::string> {
      if (name == "VARNHELM_USER_DATA") return data.string();
      return std::nullopt;
    };
    deps.machine.probe = orv_core::datadir::probe_writable;
    deps.machine.platform = orv_core::Platform::Linux;
    deps.machine.boxes = &boxes;
    deps.boxes = &boxes;
    // Opens the real back end, but with a stand-alone secret store, a policy path inside the test
    // folder and no change of the process's language, so that a run depends on its data folder.
    deps.open_backend = [](const fs::path& dir, std::shared_ptr<orv_api::EventSink> sink, const Json& location) {
      orv_api::ApiOptions options;
      options.location = location;
      options.os_store = std::make_shared<apptest::NoSecretStore>();
      options.policy_path = dir / "no-policy" / "policy.json";
      options.apply_language = false;
      return varnhelm::open_api_backend_with(dir, std::move(sink), std::move(options));
    };
    // A failed start does not throw: the error stays in the member, so a test checks it before
    // making calls.
    started = varnhelm::setup(shell.app, deps);
  }

  // Calls the back end directly as the main window, without the router or its pool. Failures come
  // back as a JSON string, so a test tells them from a result by its type.
  Json call(std::string_view channel, std::vector<Json> args = {}) {
    const auto state = shell.app.state();
    if (!state) return Json("no shell state");
    auto reply = state->api->call_from("main", channel, std::move(args));
    if (!reply) return Json("error: " + reply.error().display());
    return std::move(*reply);
  }
};

// Searches subfolders too and matches any part of a file name. The order of the result is
// unspecified, so the tests rely on its size or on there being one entry.
std::vector<fs::path> files_named(const fs::path& dir, std::string_view part) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename().string().find(part) != std::string::npos) {
      out.push_back(entry.path());
    }
  }
  return out;
}

// A file that cannot be examined gives 0, which fails a comparison with 0600 just as wrong
// permissions do.
unsigned mode_of(const fs::path& file) {
  struct stat st{};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Balanced brackets, so depth is the one thing wrong with them: deep(2) is [[]].
std::string deep(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::string kTwoServers =
    R"({"version":1,"groups":[{"id":"g","name":"G"}],"servers":[)"
    R"({"id":"a","name":"web","host":"a.example","port":22,"groupId":"g"},)"
    R"({"id":"b","name":"db","host":"b.example","port":22,"groupId":"g"}]})";

struct Damage {
  const char* name;
  const char* file;
  std::string bytes;
  // Groups and servers count alike: a file cut inside its second server keeps one group and one
  // server, so 2.
  std::size_t kept;  // records the notice reports kept
  // A complete record that had to be dropped counts here, as the deeply nested one does. A record
  // broken off by the end of the file sets the cut flag instead and leaves this at 0.
  std::size_t lost;  // and lost
  bool cut;          // and whether an uncounted part is lost
  // What the running program shows of the file.
  std::function<void(ProgramRun&)> check;
};

TEST(StartFault, ADamagedDataFileIsKeptAsideAndWhatReadsIsLoaded) {
  // Builds a check for the server cases. The values are captured by copy because the check runs
  // long after this call has returned.
  const auto servers = [](std::size_t groups, std::vector<std::string> names) {
    return [groups, names](ProgramRun& run) {
      const Json tree = run.call("servers:load");
      EXPECT_EQ(tree["groups"].size(), groups);
      std::vector<std::string> got;
      for (const auto& s : tree["servers"]) got.push_back(s["name"].get<std::string>());
      EXPECT_EQ(got, names);
    };
  };
  // In the truncated case the cut falls 12 characters into server b, just after its ID, so b does
  // not survive although its ID can be read. The settings case counts top-level entries: fontSize
  // and ui are kept, and the unfinished terminal entry is cut.
  const Damage damages[] = {
      {"invalid UTF-8 in a name", "servers.json",
       R"({"groups":[],"servers":[{"id":"a","name":"web)" "\xff" R"(","host":"h","port":22},{"id":"b","name":"db"}]})",
       2, 0, false, servers(0, {"web\xEF\xBF\xBD", "db"})},
      {"truncated", "servers.json", kTwoServers.substr(0, kTwoServers.find(R"({"id":"b")") + 12), 2, 0, true,
       servers(1, {"web"})},
      {"wrong type", "servers.json", R"({"groups":[{"id":"g","name":"G"}],"servers":"nope"})", 1, 0, true,
       servers(1, {})},
      {"100,000-deep nesting", "servers.json",
       R"({"servers":[{"id":"a","name":"web"},{"id":"b","name":"db","notes":)" + deep(100000) +
           R"(},{"id":"c","name":"cache"}]})",
       2, 1, false, servers(0, {"web", "cache"})},
      {"empty", "servers.json", "", 0, 0, true, servers(0, {})},
      {"truncated settings", "settings.json", R"({"fontSize":20,"ui":{"language":"en"},"terminal":{"fontS)", 2,
       0, true,
       [](ProgramRun& run) {
         const Json settings = run.call("settings:load");
         EXPECT_EQ(settings["fontSize"], 20);
         EXPECT_EQ(settings["ui"]["language"], "en");
       }},
      {"empty settings: a first start's language", "settings.json", "", 0, 0, true,
       [](ProgramRun& run) { EXPECT_EQ(run.call("settings:load")["ui"]["language"], "system"); }},
      {"truncated known hosts", "known_hosts.json",
       R"({"[a]:22":{"algorithm":"ssh-ed25519","fingerprint":"SHA256:x","addedAt":1},"[b]:22":{"algor)", 1, 0,
       true, [](ProgramRun& run) { EXPECT_EQ(run.call("knownHosts:list").size(), 1u); }},
      {"truncated bookmarks", "bookmarks.json",
       R"({"version":1,"bookmarks":[{"id":"x","serverId":null,"name":"Logs","remotePath":"/var/log"},{"id":"y","na)",
       1, 0, true, [](ProgramRun& run) { EXPECT_EQ(run.call("bookmarks:list").size(), 1u); }},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    apptest::TempDir tmp;
    const fs::path data = tmp / "data";
    const fs::path file = data / damage.file;
    test_support::write_file(file, damage.bytes);
    fs::path kept_as;
    {
      // The inner scope ends this run and gives up its lock, without which the second start over
      // the same folder could not be tested.
      ProgramRun run(data);
      ASSERT_EQ(run.started, varnhelm::Started::Running);
      const Json notices = run.call("data:damaged");
      ASSERT_EQ(notices.size(), 1u) << notices.dump();
      const Json& notice = notices[0];
      EXPECT_EQ(notice["file"], file.string());
      EXPECT_EQ(notice["kept"], damage.kept);
      EXPECT_EQ(notice["lost"], damage.lost);
      EXPECT_EQ(notice["cut"], damage.cut);
      EXPECT_FALSE(notice["reason"].get<std::string>().empty());
      ASSERT_TRUE(notice["keptAs"].is_string()) << notice.dump();
      kept_as = notice["keptAs"].get<std::string>();
      EXPECT_EQ(kept_as.parent_path(), data);
      EXPECT_TRUE(kept_as.filename().string().starts_with(file.stem().string() + ".damaged-")) << kept_as;
      // The copy has to match the damaged bytes exactly, not the repaired form that was loaded.
      EXPECT_EQ(test_support::read_file(kept_as), damage.bytes);
      EXPECT_EQ(mode_of(kept_as), 0600u);
      damage.check(run);
      // Nothing replaced the damaged file while the program ran unchanged.
      EXPECT_EQ(test_support::read_file(file), damage.bytes);
    }
    // A second start without a save in between: the same one copy.
    ProgramRun again(data);
    ASSERT_EQ(again.started, varnhelm::Started::Running);
    // The second start finds the same damage and has to name the existing copy; a new one at each
    // start would slowly fill the folder.
    EXPECT_EQ(again.call("data:damaged")[0]["keptAs"], kept_as.string());
    EXPECT_EQ(files_named(data, ".damaged-").size(), 1u);
    EXPECT_EQ(test_support::read_file(file), damage.bytes);
  }
}

TEST(StartFault, ASaveAfterADamagedStartReplacesTheFileAndKeepsTheCopy) {
  apptest::TempDir tmp;
  const fs::path data = tmp / "data";
  // Dropping the last 10 characters ends the text inside server b's groupId key, so one group and
  // the server "web" can still be read.
  const std::string truncated = kTwoServers.substr(0, kTwoServers.size() - 10);
  test_support::write_file(data / "servers.json", truncated);
  ProgramRun run(data);
  ASSERT_EQ(run.started, varnhelm::Started::Running);
  const Json saved = run.call("servers:saveGroup", {Json{{"name", "New"}}});
  ASSERT_TRUE(saved.is_object()) << saved.dump();
  auto doc = orv_core::json::parse(test_support::read_file(data / "servers.json"));
  ASSERT_TRUE(doc);
  // The loaded group and the new one make two, and "web" is the one server left. The save writes
  // what was read from the damaged file, not an empty catalogue.
  EXPECT_EQ((*doc)["groups"].size(), 2u);
  EXPECT_EQ((*doc)["servers"].size(), 1u);
  EXPECT_EQ(mode_of(data / "servers.json"), 0600u);
  const auto copies = files_named(data, ".damaged-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(test_support::read_file(copies[0]), truncated);
}

// A child saves the catalogue, one save per word from the test; each round
// it is killed right after being told to save once more, then the program
// starts over the folder.
TEST(StartFault, AKillDuringSavesLeavesAWholeFileAndNoTemporaries) {
  apptest::TempDir tmp;
  const fs::path data = tmp / "data";
  fs::create_directories(data);
  const fs::path file = data / "servers.json";
  // Big enough that a save takes a while, so the kill lands in it.
  const std::string padding(16 * 1024 * 1024, 'x');
  // Counts the rounds in which the kill left a temporary file behind.
  int cut_short = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // One pipe tells the child to save, the other brings back a byte after the save. The test thus
    // knows how many saves were complete before the kill.
    int go[2];
    int saved[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(saved), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(go[1]);
      ::close(saved[0]);
      char byte = 0;
      // Ends when the test closes its end of the pipe. The n-th save writes n servers, so the
      // number found later tells which save the file holds.
      for (int n = 1; ::read(go[0], &byte, 1) == 1; ++n) {
        Json doc{{"version", 1}, {"groups", Json::array()}, {"servers", Json::array()}, {"pad", padding}};
        for (int i = 0; i < n; ++i) doc["servers"].push_back(Json{{"id", std::to_string(i)}, {"name", "s"}});
        // The child leaves through _exit on all its paths, so it does not run the test program's
        // own exit handlers or flush its copied output buffers.
        if (!orv_core::fsjson::write_json_atomic(file, doc, orv_core::fsjson::kPrivate)) ::_exit(2);
        if (::write(saved[1], &byte, 1) != 1) ::_exit(3);
      }
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::close(go[0]);
    ::close(saved[1]);
    const int whole = round + 1;
    char byte = 1;
    for (int i = 0; i < whole; ++i) {
      ASSERT_EQ(::write(go[1], &byte, 1), 1);
      // Blocks until the child has finished this save, so none of these first saves can be the one
      // cut short.
      ASSERT_EQ(::read(saved[0], &byte, 1), 1);
    }
    // Once more, killed as soon as its temporary file shows (or, should the
    // save finish first, right after it).
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    // Polled with no waiting time: a byte here means that the last save finished before its
    // temporary file was noticed. The deadline keeps a stuck child from hanging the test.
    pollfd done{saved[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (files_named(data, ".tmp").empty() && ::poll(&done, 1, 0) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ::kill(child, SIGKILL);
    if (!files_named(data, ".tmp").empty()) ++cut_short;
    // Every other round the killed writer has ended but is not reaped yet
    // when the program starts.
    if (round % 2 == 0) {
      ::waitpid(child, nullptr, 0);
    } else {
      // WNOWAIT waits for the end of the child but leaves it unreaped, so its process ID still
      // exists while the program starts. It is reaped after the run.
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    }
    {
      ProgramRun run(data);
      ASSERT_EQ(run.started, varnhelm::Started::Running);
      EXPECT_EQ(run.call("data:damaged"), Json::array()) << "the file reads whole";
      const auto count = run.call("servers:load")["servers"].size();
      // The killed save may or may not have taken effect, but nothing between is allowed: in round
      // 2 three saves were confirmed, so the file holds 3 or 4 servers.
      EXPECT_TRUE(count == static_cast<std::size_t>(whole) || count == static_cast<std::size_t>(whole) + 1) << count;
      // The start itself has to remove what the killed writer left, also while that process is
      // still unreaped.
      EXPECT_EQ(files_named(data, ".tmp"), std::vector<fs::path>{});
    }
    if (round % 2 != 0) ::waitpid(child, nullptr, 0);
    ::close(go[1]);
    ::close(saved[0]);
  }
  // Without this the test could pass with six saves that all finished in time.
  EXPECT_GT(cut_short, 0) << "no save was cut short";
}

TEST(StartFault, OnAFullDiskASaveFailsAndTheLastGoodFileStays) {
  auto disk = test_support::SmallDisk::make(2 * 1024 * 1024);
  if (!disk) GTEST_SKIP() << disk.error();
  const fs::path data = (*disk)->path() / "data";
  // The file is written and the program started while there is room, so the save is the first step
  // to meet the full disk.
  test_support::write_file(data / "servers.json", kTwoServers);
  ProgramRun run(data);
  ASSERT_EQ(run.started, varnhelm::Started::Running);
  (*disk)->fill();
  const Json refused = run.call("servers:saveGroup", {Json{{"name", "New"}}});
  ASSERT_TRUE(refused.is_string() && refused.get<std::string>().starts_with("error: ")) << refused.dump();
  // The message has to name the file so that the user can tell what was not saved.
  EXPECT_NE(refused.get<std::string>().find("servers.json"), std::string::npos) << refused;
  EXPECT_EQ(test_support::read_file(data / "servers.json"), kTwoServers);
  EXPECT_EQ(files_named(data, ".tmp"), std::vector<fs::path>{});
  (*disk)->free_space();
  // The same run can save again once there is room: the failed attempt must not leave it refusing.
  EXPECT_TRUE(run.call("servers:saveGroup", {Json{{"name", "New"}}}).is_object());
}

// No room for the copy of a damaged file: the start goes on with what read,
// the notice says that no copy was made, and saves leave the damaged file be.
TEST(StartFault, WithoutRoomForTheCopyTheDamagedFileIsNeverReplaced) {
  auto disk = test_support::SmallDisk::make(2 * 1024 * 1024);
  if (!disk) GTEST_SKIP() << disk.error();
  const fs::path data = (*disk)->path() / "data";
  const std::string truncated = kTwoServers.substr(0, kTwoServers.size() - 10);
  test_support::write_file(data / "servers.json", truncated);
  // The data folder itself and its lock still fit; the copy does not.
  fs::create_directories(data / "diag");
  (*disk)->fill();
  ProgramRun run(data);
  ASSERT_EQ(run.started, varnhelm::Started::Running);
  const Json notice = run.call("data:damaged")[0];
  // A null here, with the reason in copyError, is how a notice says that no copy exists.
  EXPECT_TRUE(notice["keptAs"].is_null()) << notice.dump();
  EXPECT_FALSE(notice["copyError"].get<std::string>().empty());
  EXPECT_EQ(run.call("servers:load")["servers"].size(), 1u);
  (*disk)->free_space();
  // There is room again, but this run has no copy of the damaged file, so the save is still
  // refused: replacing the file would destroy its unread part for good.
  const Json refused = run.call("servers:saveGroup", {Json{{"name", "New"}}});
  EXPECT_TRUE(refused.is_string()) << refused.dump();
  EXPECT_EQ(test_support::read_file(data / "servers.json"), truncated);
}

}  // namespace
