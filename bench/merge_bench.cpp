// The import preview's analysis and the apply's plan for 10,000 incoming
// servers in 2,000 groups with 1,000 vault accounts, against a local
// catalogue of the same size (a quarter of the servers changed, a quarter
// new). No other program does this work, so there is no peer: the figures
// are reported against the aim of one second, which the preview waits on.
//
//   orv-merge-bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orv_store/portability/merge.hpp"
#include "orv_store/servers/validate.hpp"
#include "stats.hpp"

using bench::median;

namespace {

namespace pm = orv_store::portability::merge;
namespace pv = orv_store::portability::view;
using orv_core::Json;
using Clock = std::chrono::steady_clock;

// Fractional milliseconds on the steady clock, so a change of the wall clock during a run cannot
// bend a figure.
double since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Groups form a tree two levels deep: the first 100 have a null parent and the others hang below
// one of them, as group 1234 below group-0034.
Json group(int g) {
  return Json::object({{"id", fmt::format("group-{:04}", g)},
                       {"name", fmt::format("Group {}", g)},
                       {"parentId", g < 100 ? Json() : Json(fmt::format("group-{:04}", g % 100))}});
}

// Everything but the name follows from `s` alone, so `changed` yields the same id with a single
// differing field. The host spells `s` in base 256: 19999, the highest number used here, gives
// 10.0.78.31.
Json server(int s, bool changed) {
  return Json::object({{"id", fmt::format("server-{:05}", s)},
                       {"name", fmt::format("web-{:05}.{}", s, changed ? "renamed" : "prod")},
                       {"host", fmt::format("10.{}.{}.{}", s / 65536, (s / 256) % 256, s % 256)},
                       {"port", 22},
                       {"username", "deploy"},
                       {"groupId", fmt::format("group-{:04}", s % 2000)},
                       {"tags", Json::array({"prod", fmt::format("rack-{}", s % 40)})}});
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  orv_store::portability::BackupData doc;
  pm::Target target;
  // Both sections are optional and are dereferenced in the loops below, so they must exist first.
  doc.servers.emplace();
  doc.vault.emplace();
  for (int g = 0; g < 2000; ++g) {
    doc.servers->groups.push_back(group(g));
    target.groups.push_back(group(g));
  }
  for (int s = 0; s < 10000; ++s) {
    // Servers 1, 5, 9 and so on are renamed, 2,500 in all; 1,875 of them have an id below 7500 and
    // so meet a local server under the old name.
    doc.servers->servers.push_back(server(s, s % 4 == 1));
    // The local catalogue: the first three quarters of the ids, and 2,500 others.
    const int local = s < 7500 ? s : s + 10000;
    target.servers.push_back(orv_store::servers::validate_server_with(server(local, false), nullptr)->json());
  }
  for (int a = 0; a < 1000; ++a) {
    orv_store::portability::PortableAccount acc;
    acc.id = fmt::format("account-{:04}", a);
    // Accounts sit on every tenth server, up to server-09990. From account 750 on, that server is
    // among the incoming ones the local catalogue lacks.
    acc.server = orv_store::portability::PortableServerRef{fmt::format("server-{:05}", a * 10), "web", "10.0.0.1", 22};
    acc.username = "deploy";
    acc.secret = orv_store::portability::SecretString("pw");
    doc.vault->accounts.push_back(std::move(acc));
    pm::TargetAccount local;
    local.id = fmt::format("local-{:04}", a);
    local.username = "deploy";
    local.server_id = fmt::format("server-{:05}", a * 10);
    target.accounts.push_back(std::move(local));
  }
  // Local accounts here carry no secret; the constant answer keeps the cost of comparing secrets
  // out of the timings.
  target.secret_matches = [](const pm::TargetAccount&, const orv_store::portability::PortableAccount&) { return true; };

  pv::ApplyRequest request;
  request.mode = pv::ImportMode::PreferImported;
  request.sections = {pv::kAllSections.begin(), pv::kAllSections.end()};
  std::vector<double> analysis, preview, plan;
  std::size_t rows = 0, written = 0;
  for (int r = 0; r < rounds; ++r) {
    // The clock restarts before each step, and the results live until the round ends, so neither
    // storing a figure nor freeing a result is timed.
    auto t = Clock::now();
    const pm::Analysis a = pm::analyze(doc, target);
    analysis.push_back(since(t));
    t = Clock::now();
    const auto sections = a.preview_sections();
    preview.push_back(since(t));
    t = Clock::now();
    const pm::ApplyPlan p = a.plan(request);
    plan.push_back(since(t));
    rows = a.rows.size();
    written = p.servers.size() + p.groups.size() + p.vault_ops.size();
    // An empty result would make a fast but meaningless figure, so it ends the run with status 1.
    if (sections.empty() || p.servers.empty()) return 1;
  }
  std::printf("10,000 servers, 2,000 groups, 1,000 accounts against as many local: %zu rows, %zu records planned\n", rows,
              written);
  std::printf("analysis %.1f ms, preview sections %.1f ms, plan %.1f ms (medians of %d; aim: under 1000 ms)\n",
              median(analysis), median(preview), median(plan), rounds);
  return 0;
}
