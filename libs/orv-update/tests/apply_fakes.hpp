// Stand-ins for the installer mode's system actions, and a work folder laid
// out as the application lays it out, for the run and method tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "orv_update/apply/helper.hpp"
#include "orv_update/downloader.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace orv_update::testing {

namespace fs = std::filesystem;

// A started program: it ends on its own after `polls_left` questions (never
// when negative), writing "ok" first when `confirms`.
struct FakeRunning final : apply::Running {
  int polls_left = -1;
  bool* killed = nullptr;
  bool exited() override { return polls_left == 0 || (polls_left > 0 && --polls_left == 0); }
  void kill() override {
    if (killed) *killed = true;
  }
};

struct FakeOps final : apply::Ops {
  struct Launch {
    fs::path program;
    std::vector<std::string> args;
    fs::path result;
  };
  bool unlocked = true;
  std::vector<std::pair<fs::path, std::chrono::milliseconds>> waits;
  std::vector<Launch> launches;
  std::vector<std::chrono::milliseconds> sleeps;
  // What the new version does when started: nothing by default.
  std::function<std::expected<std::unique_ptr<apply::Running>, std::error_code>(const Launch&)> on_launch;
  std::function<std::expected<std::int32_t, std::error_code>(const fs::path&, const fs::path&)> on_setup;
  bool killed = false;

  bool wait_unlocked(const fs::path& lock, std::chrono::milliseconds limit) override {
    waits.emplace_back(lock, limit);
    return unlocked;
  }
  std::expected<std::int32_t, std::error_code> run_setup(const fs::path& setup, const fs::path& dir) override {
    return on_setup ? on_setup(setup, dir) : 0;
  }
  std::expected<std::unique_ptr<apply::Running>, std::error_code> launch(const fs::path& program,
                                                                         const std::vector<std::string>& args,
                                                                         const fs::path& result) override {
    launches.push_back({program, args, result});
    if (on_launch) return on_launch(launches.back());
    auto r = std::make_unique<FakeRunning>();
    r->killed = &killed;
    return r;
  }
  void sleep(std::chrono::milliseconds d) override { sleeps.push_back(d); }
};

// A new version that confirms its start as the real one does.
inline auto confirming(bool* killed = nullptr) {
  return [killed](const FakeOps::Launch& l) -> std::expected<std::unique_ptr<apply::Running>, std::error_code> {
    (void)apply::on_start(l.result, "1.2.0");
    auto r = std::make_unique<FakeRunning>();
    r->killed = killed;
    return r;
  };
}

// The downloaded file in its version folder, the plan pointing at it.
inline apply::ApplyPlan plan_for(const fs::path& updates, apply::ApplyKind kind, const fs::path& file,
                                 const fs::path& target, const fs::path& exe) {
  apply::ApplyPlan p;
  p.kind = kind;
  p.from_version = "1.0.0";
  p.to_version = "1.2.0";
  p.file = file;
  const auto hash = downloader::hash_file(file);
  EXPECT_TRUE(hash);
  if (hash) {
    p.sha256 = hash->first;
    p.size = hash->second;
  }
  p.target = target;
  p.exe = exe;
  p.work_dir = updates / "1.2.0" / "apply";
  fs::create_directories(p.work_dir);
  return p;
}

// Every file below `root` with its bytes.
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto rel = it->path().lexically_relative(root).string();
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel + "/"] = "";
    else
      out[rel] = test_support::read_file(it->path());
  }
  return out;
}

}  // namespace orv_update::testing
