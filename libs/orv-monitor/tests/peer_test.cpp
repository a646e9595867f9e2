// The scripts over a real exec channel of a loopback sshd, read back by the
// parsers and compared with a direct reading of this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <ranges>
#include <set>
#include <sstream>

#include "local_shell.hpp"
#include "orv_core/ascii.hpp"
#include "orv_i18n/message.hpp"
#include "orv_monitor/calc.hpp"
#include "orv_monitor/collector.hpp"
#include "orv_monitor/parse.hpp"
#include "orv_monitor/script.hpp"
#include "orv_monitor/ssh.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/session.hpp"
#include "peer_helpers.hpp"
#include "read.hpp"

namespace orv_monitor {
namespace {

using namespace std::chrono_literals;
using collector::RunError;
using orv_ssh::session::SshConnection;
using orv_ssh::testing::current_user;
using orv_ssh::testing::KeyPair;
using orv_ssh::testing::make_key;
using orv_ssh::testing::Sshd;
using orv_ssh::testing::SshdOptions;
using orv_ssh::testing::TempDir;
using types::Status;

// Copies the stream buffer until it ends instead of asking for a size first, which suits /proc
// files, whose reported size is zero. A path that can't be opened gives an empty string, not an
// error.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of links to the tools the scripts call, put first on the login
// PATH; `from` maps a tool to the program it runs.
std::string tool_dir(const TempDir& dir,
                     const std::function<std::optional<std::string>(const std::string&)>& from) {
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  for (const char* tool :
       {"sh", "awk", "sort", "head", "df", "stat", "grep", "cat", "timeout", "uname", "env"}) {
    // A tool for which `from` gives nothing gets no link at all, so a PATH holding only this
    // folder hides it from `command -v`. create_symlink throws when the link already exists, so
    // each call needs a fresh folder.
    if (auto target = from(tool)) std::filesystem::create_symlink(*target, bin / tool);
  }
  return bin.string();
}

// One key; each test starts the servers it needs.
class Peer {
 public:
  // The collector tests compare error messages with English text, so the language is fixed before
  // a server or collector exists.
  Peer() { orv_i18n::set_language("en"); }

  // A server with extra configuration lines, trusting our key.
  std::unique_ptr<Sshd> server(std::vector<std::string> extra = {}) {
    auto sshd = std::make_unique<Sshd>(SshdOptions{.extra = std::move(extra)});
    sshd->authorize(key_.public_line);
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void. A
    // server that failed to start is still returned, with its log in the test output.
    EXPECT_TRUE(sshd->start()) << sshd->log();
    return sshd;
  }
  // Logs in as the user running the tests, with key_. On failure it records the error and returns
  // null, so callers must assert the result before using it.
  std::shared_ptr<SshConnection> open(const Sshd& sshd) {
    auto env = orv_ssh::testing::trusting_env(sshd);
    auto account = orv_ssh::testing::key_account(current_user(), key_);
    auto opened = orv_ssh::connect::open_client(
        orv_ssh::testing::options(), orv_ssh::testing::server(sshd.port(), current_user()),
        &account, env);
    EXPECT_TRUE(opened) << (opened ? "" : std::string(opened.error().message()));
    return opened ? opened->connection : nullptr;
  }

  // Must stay declared above key_: members are initialised in declaration order, and make_key
  // writes into this folder.
  TempDir keys_{"monitor-keys"};
  KeyPair key_ = make_key(keys_.path(), "id", "ed25519");
};

// The three scripts through sshd agree with what this process reads itself.
void expect_scripts_agree(ssh::SshRunner& runner, const std::string& expected_sh) {
  // A non-empty expected_sh first proves that the login PATH leads to the prepared tools,
  // otherwise the checks below could pass with the wrong ones. An ASSERT in this helper leaves
  // only the helper, and the calling test goes on.
  if (!expected_sh.empty()) {
    auto which = runner.run("command -v sh awk df stat", 10s);
    ASSERT_TRUE(which) << which.error().message;
    // The answer for sh comes first in the output, so only the start is compared.
    EXPECT_TRUE(which->starts_with(expected_sh)) << *which;
  }
  // Fast script: core count, memory total and interfaces as /proc has them.
  auto fast = runner.run(script::sh_command(script::fast_script()), 10s);
  ASSERT_TRUE(fast) << fast.error().message;
  const auto sections = parse::split_sections(*fast);
  auto stat = parse::parse_stat(sections.at("@@stat"));
  ASSERT_TRUE(stat) << *fast;
  // Counts the lines cpu0, cpu1 and so on but not the leading total line, where a space follows
  // "cpu". With cpu, cpu0 and cpu1 the result is 2. The size test keeps l[3] within the line.
  std::uint32_t cores = 0;
  for (const auto& line : std::views::split(read_file("/proc/stat"), '\n')) {
    const std::string_view l(line.begin(), line.end());
    cores += l.starts_with("cpu") && l.size() > 3 && l[3] >= '0' && l[3] <= '9';
  }
  EXPECT_EQ(stat->cores, cores);
  const auto mem = parse::parse_meminfo(sections.at("@@mem"));
  ASSERT_TRUE(mem);
  // Only the total is compared, since the free and cached figures change between the two readings.
  EXPECT_EQ(mem->total_kb, parse::parse_meminfo(read_file("/proc/meminfo"))->total_kb);
  // Interface names only: the byte counters keep moving. Sets make the order of the lines
  // irrelevant.
  std::set<std::string> remote_ifaces, local_ifaces;
  for (const auto& c : parse::parse_netdev(sections.at("@@net"))) remote_ifaces.insert(c.iface);
  for (const auto& c : parse::parse_netdev(read_file("/proc/net/dev")))
    local_ifaces.insert(c.iface);
  EXPECT_EQ(remote_ifaces, local_ifaces);
  EXPECT_TRUE(remote_ifaces.contains("lo"));
  const auto load_lines = read::lines(sections.at("@@load"));
  // The script prints /proc/loadavg and then /proc/uptime under one marker, so index 0 is the load
  // and index 1 the uptime.
  ASSERT_EQ(load_lines.size(), 2u);
  EXPECT_TRUE(parse::parse_loadavg(load_lines[0]));
  // The remote value was read first and may be slightly behind the local one, hence the slack of
  // 1: remote 100 against local 101 still passes.
  EXPECT_GE(*parse::parse_uptime(load_lines[1]),
            *parse::parse_uptime(read_file("/proc/uptime")) - 1);
  // The calculator takes the raw script output, not the sections split above, so this also covers
  // its own parsing path.
  calc::Calc calc;
  EXPECT_TRUE(calc.fast(*fast));

  // Disk script: the same mount points and sizes as the same script run here.
  auto disk = runner.run(script::sh_command(script::disk_script()), 10s);
  ASSERT_TRUE(disk) << disk.error().message;
  const auto remote = parse::split_sections(*disk);
  const std::string local_out = testing::sh_output(script::sh_command(script::disk_script()));
  const auto local = parse::split_sections(local_out);
  // Other tests mount small disks of their own under the temporary folder
  // between the two runs: those are not compared.
  const std::string scratch = std::filesystem::temp_directory_path().string() + "/";
  // The slash at the end of scratch matters: with /tmp as the temporary folder, /tmp/x is left
  // out, while a mount on /tmp itself is still compared.
  auto lasting = [&](const std::string& mount) { return !mount.starts_with(scratch); };
  auto lasting_mounts = [&](std::string_view body) {
    std::size_t n = 0;
    for (const auto& m : parse::parse_mountinfo(body)) n += lasting(m.mount) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(lasting_mounts(remote.at("@@mounts")), lasting_mounts(local.at("@@mounts")));
  const auto remote_df = parse::parse_df(remote.at("@@df"));
  const auto local_df = parse::parse_df(local.at("@@df"));
  // Asserted before use because at("/") further down would throw on a missing key.
  ASSERT_TRUE(remote_df.contains("/")) << *disk;
  std::set<std::string> rk, lk;
  for (const auto& [k, v] : remote_df) {
    if (lasting(k)) rk.insert(k);
  }
  for (const auto& [k, v] : local_df) {
    if (lasting(k)) lk.insert(k);
  }
  EXPECT_EQ(rk, lk);
  // Sizes are compared for / alone, and only the total, since used space can change between the
  // two runs.
  EXPECT_EQ(remote_df.at("/").total, local_df.at("/").total);
  EXPECT_TRUE(parse::parse_df(remote.at("@@dfi")).contains("/"));

  // Mount script: statfs of / as this process sees it.
  auto check = runner.run(script::sh_command(script::mount_script("/")), 10s);
  ASSERT_TRUE(check) << check.error().message;
  const auto figures = parse::parse_mount_check(*check);
  ASSERT_TRUE(std::holds_alternative<parse::MountFigures>(figures)) << *check;
  // Run here without the sh_command wrapper, so the remote side alone goes through the extra layer
  // of quoting.
  const auto local_check = parse::parse_mount_check(testing::sh_output(script::mount_script("/")));
  ASSERT_TRUE(std::holds_alternative<parse::MountFigures>(local_check));
  EXPECT_EQ(std::get<parse::MountFigures>(figures).total_kb,
            std::get<parse::MountFigures>(local_check).total_kb);
  // A mount point that is not there is a failure, not figures.
  auto missing = runner.run(script::sh_command(script::mount_script("/no/such/mount'point")), 10s);
  // The run itself succeeds although stat fails: the script ends by echoing the exit code after
  // @@rc=, so the failure is visible only in the output.
  ASSERT_TRUE(missing);
  EXPECT_EQ(parse::parse_mount_check(*missing), parse::MountCheck{parse::MountFailed{}})
      << *missing;
}

TEST(MonitorScripts, OverExecAgreeWithProc) {
  Peer p;
  auto sshd = p.server();
  auto c = p.open(*sshd);
  ASSERT_TRUE(c);
  ssh::SshRunner runner(c);
  expect_scripts_agree(runner, "");
}

TEST(MonitorScripts, UnderBusyboxAndWithoutTimeout) {
  Peer p;
  const std::string busybox = "/bin/busybox";
  if (!std::filesystem::exists(busybox)) GTEST_SKIP() << "busybox is not installed";
  TempDir bb("monitor-busybox");
  // Every link points at the same binary, as busybox picks the tool to act as from the name it was
  // called by.
  const std::string bb_bin = tool_dir(bb, [&](const std::string&) { return busybox; });
  {
    // The links come first and the system folders stay behind them as a fallback. The block keeps
    // this server, connection and runner apart from the second set below.
    auto sshd = p.server({"SetEnv PATH=" + bb_bin + ":/usr/bin:/bin"});
    auto c = p.open(*sshd);
    ASSERT_TRUE(c);
    ssh::SshRunner runner(c);
    expect_scripts_agree(runner, bb_bin + "/sh");
  }
  // The system's tools, but no timeout command anywhere on the PATH.
  TempDir plain("monitor-no-timeout");
  const std::string plain_bin =
      tool_dir(plain, [](const std::string& tool) -> std::optional<std::string> {
        // No link for timeout, which sends the disk and mount scripts into their else branch,
        // where the tool runs without a time limit.
        if (tool == "timeout") return std::nullopt;
        const std::string path = testing::sh_output("command -v " + tool);
        // The shell's answer ends in a newline, which would become part of the link target if it
        // were not trimmed.
        return path.empty() ? std::nullopt : std::optional(std::string(orv_core::ascii::trim(path)));
      });
  // The link folder is the whole PATH here; adding /usr/bin would bring timeout back.
  auto sshd = p.server({"SetEnv PATH=" + plain_bin});
  auto c = p.open(*sshd);
  ASSERT_TRUE(c);
  ssh::SshRunner runner(c);
  // Proves the premise before the comparison: without this check, a timeout that was still found
  // would go unnoticed.
  auto none = runner.run("command -v timeout || echo none", 10s);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "none\n");
  expect_scripts_agree(runner, plain_bin + "/sh");
}

// Collects the samples a collector reports. The callbacks hold a pointer to this object, so it
// must outlive the collector using them. `mu` guards the samples, because on_sample may run on the
// collector's thread while the test waits on its own.
struct Recorder {
  std::mutex mu;
  std::vector<types::ResourceSample> samples;
  std::promise<void> enough;  // the wanted number of "ok" samples arrived

  collector::Callbacks callbacks(std::shared_ptr<collector::Wake> wake,
                                 std::size_t ok_then_cancel = 0) {
    collector::Callbacks cb;
    cb.settings = [] {
      return collector::CollectorSettings{.off_message = {}, .interval = 1s, .disk_interval = 30s};
    };
    cb.on_sample = [this, wake, ok_then_cancel](types::ResourceSample s) {
      std::lock_guard lock(mu);
      samples.push_back(std::move(s));
      std::size_t oks = 0;
      for (const auto& x : samples) oks += x.status == Status::Ok;
      // With 0 the recorder never cancels and the loop has to stop by itself. With 2, a first
      // sample that isn't Ok followed by two Ok ones triggers this on the third.
      if (ok_then_cancel && oks == ok_then_cancel) {
        enough.set_value();
        wake->cancel();
      }
      wake->notify();  // no need to wait out the interval
    };
    return cb;
  }
};

TEST(CollectorOverSsh, SamplesThisMachine) {
  Peer p;
  auto sshd = p.server();
  auto c = p.open(*sshd);
  ASSERT_TRUE(c);
  auto wake = std::make_shared<collector::Wake>();
  Recorder rec;
  {
    // The recorder is declared outside this block, so it is still alive when the thread object is
    // destroyed, and the samples are counted only after that.
    collector::CollectorThread t(
        std::make_unique<collector::Collector>("mon", std::make_shared<ssh::SshRunner>(c),
                                               rec.callbacks(wake, 2), wake),
        wake, nullptr);
    // The time limit turns a collector that never gets two Ok samples into a failure instead of a
    // hang.
    ASSERT_EQ(rec.enough.get_future().wait_for(60s), std::future_status::ready);
  }
  std::lock_guard lock(rec.mu);
  ASSERT_EQ(rec.samples.size(), 3u);
  const auto& last = rec.samples.back();
  EXPECT_EQ(last.status, Status::Ok);
  ASSERT_TRUE(last.os && last.cpu && last.mem && last.filesystems);
  EXPECT_EQ(last.os->kind, "linux");
  // Checked on the second Ok sample, since /proc/stat holds running totals and a percentage needs
  // the difference between two readings.
  EXPECT_TRUE(last.cpu->percent);
  ASSERT_TRUE(last.net);
  bool root = false;
  for (const auto& f : *last.filesystems)
    root |= f.mount == "/" && f.health == types::Health::Ok && f.total_kb;
  EXPECT_TRUE(root);
}

TEST(CollectorOverSsh, RefusedExecAndClosedConnection) {
  Peer p;
  // One session per connection, so while the shell below is held open, sshd turns down the exec
  // channel the runner asks for.
  auto sshd = p.server({"MaxSessions 1"});
  auto c = p.open(*sshd);
  ASSERT_TRUE(c);
  auto sh = c->open_shell(orv_ssh::shell::ShellParams{});  // takes the one session
  ASSERT_TRUE(sh) << sh.error();
  auto runner = std::make_shared<ssh::SshRunner>(c);
  // Each round gets a new collector, wake and recorder but shares the runner, so what carries over
  // is the refusal remembered from the first round.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto wake = std::make_shared<collector::Wake>();
    Recorder rec;
    collector::Collector col("mon", runner, rec.callbacks(wake), wake);
    // run_loop runs on this thread and returns by itself, so the samples can be read without the
    // lock.
    EXPECT_EQ(col.run_loop(), collector::StopReason::Refused);
    ASSERT_EQ(rec.samples.size(), 2u);
    EXPECT_EQ(rec.samples[1].status, Status::Unsupported);
    EXPECT_EQ(rec.samples[1].error, "The server does not allow additional channels");
    // The second collector stops before sending anything: the connection is marked.
    EXPECT_EQ(runner->blocked(), collector::Blocked::Refused);
  }
  EXPECT_EQ(runner->run("true", 5s).error().kind, RunError::Kind::Refused);

  // The same runner was blocked as Refused until now. After the close the reason must be Closed,
  // and the last sample Stale rather than Unsupported.
  c->close();
  auto wake = std::make_shared<collector::Wake>();
  Recorder rec;
  collector::Collector col("mon", runner, rec.callbacks(wake), wake);
  EXPECT_EQ(col.run_loop(), collector::StopReason::Closed);
  ASSERT_EQ(rec.samples.size(), 2u);
  EXPECT_EQ(rec.samples[1].status, Status::Stale);
}

TEST(CollectorOverSsh, WindowsMarkedConnectionIsUnsupported) {
  Peer p;
  auto sshd = p.server();
  auto c = p.open(*sshd);
  ASSERT_TRUE(c);
  // A home folder with a drive letter marks the connection as Windows. The peer is still this
  // machine, so the stop comes from the mark and not from the output of a script.
  c->note_sftp_home("/C:/Users/admin");
  ASSERT_TRUE(c->is_windows_host());
  auto wake = std::make_shared<collector::Wake>();
  Recorder rec;
  collector::Collector col("mon", std::make_shared<ssh::SshRunner>(c), rec.callbacks(wake), wake);
  EXPECT_EQ(col.run_loop(), collector::StopReason::Unsupported);
  ASSERT_EQ(rec.samples.size(), 2u);
  EXPECT_EQ(rec.samples[1].status, Status::Unsupported);
  EXPECT_EQ(rec.samples[1].error, "Windows servers are not supported");
}

}  // namespace
}  // namespace orv_monitor
