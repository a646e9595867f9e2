// The cost of an import preview and apply of a large backup (10,000 servers
// in 100 groups and 5,000 vault accounts) into a data folder of the same
// size. The file is sealed with the cheapest key derivation, so Argon2id is
// left out of the figures. Run by hand:
//   orv-api-portability-bench [servers] [accounts] [preview]
// With "preview" as the third argument only the previews are timed.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/portability/service.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_store/portability/format.hpp"
#include "orv_vault_testing/memory_backend.hpp"

namespace {

using orv_core::Json;
namespace fs = std::filesystem;
namespace format = orv_store::portability::format;
using Clock = std::chrono::steady_clock;

// Drops the events, so the cost of delivering them to a receiver stays out of the figures.
class NullSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view, std::vector<Json>) override {}
  void emit_to(std::string_view, std::string_view, std::vector<Json>) override {}
};

// The steady clock does not jump when the system time is set during a run.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Builds the same ids for any tag; the tag goes into server names and secrets only. Two documents
// with different tags therefore describe the same entries with different content, which is what
// makes an import meet existing data.
format::BackupFile document(int servers, int accounts, const std::string& tag) {
  format::BackupFile file;
  file.created_at = "2026-01-01T00:00:00.000Z";
  file.app_version = "1.0.0";
  file.app_platform = "linux";
  // Must name the sections filled in below.
  file.meta.sections = {"servers", "vault"};
  orv_store::portability::ServersSection section;
  // The number of groups is fixed, whatever the arguments, and none has a parent.
  for (int g = 0; g < 100; ++g) {
    section.groups.push_back(Json{{"id", "g" + std::to_string(g)}, {"name", "group " + std::to_string(g)},
                                  {"parentId", nullptr}, {"order", g}});
  }
  for (int i = 0; i < servers; ++i) {
    // Servers are dealt out to the groups in turn: server 250 goes to g50, since 250 % 100 is 50.
    section.servers.push_back(Json{{"id", "s" + std::to_string(i)},
                                   {"name", "server " + std::to_string(i) + tag},
                                   {"host", "host" + std::to_string(i) + ".test"},
                                   {"port", 22},
                                   {"protocol", "ssh"},
                                   {"groupId", "g" + std::to_string(i % 100)},
                                   {"order", i}});
  }
  file.data.servers = std::move(section);
  orv_store::portability::VaultSection vault;
  for (int i = 0; i < accounts; ++i) {
    orv_store::portability::PortableAccount a;
    a.id = "a" + std::to_string(i);
    // Account i belongs to server i, so with more accounts than servers the later ones refer to
    // ids that the file does not contain.
    a.server = orv_store::portability::PortableServerRef{"s" + std::to_string(i), "", "", 22};
    a.username = "user" + std::to_string(i);
    a.secret.emplace("secret " + std::to_string(i) + tag);
    // A fixed time, equal for both fields, keeps the input the same from run to run.
    a.created_at = a.updated_at = 1767225600000;
    vault.accounts.push_back(std::move(a));
  }
  file.data.vault = std::move(vault);
  return file;
}

bool write_sealed(const fs::path& path, const format::BackupFile& file) {
  // The password must be the one that round passes to the preview. A failed render returns false
  // before anything is written.
  auto bytes = format::render_encrypted(file, "benchmark password", {8192, 1, 1});
  return bytes && format::write_file(path, *bytes);
}

// What round looks for after an apply. Both counts must be at least 1, because the last entry is
// read at count - 1 and an unsigned 0 would wrap.
struct Expected {
  std::size_t servers;
  std::size_t accounts;
  std::string tag;
};

// Preview then apply; false on any failure or when the data is not as
// imported.
bool round(orv_api::Api& api, const fs::path& file, const char* label, bool apply, const Expected& expect) {
  auto start = Clock::now();
  auto shown = api.call("backup:preview", {Json{{"kind", "orbackup"}, {"path", file.string()}}, "benchmark password"});
  // Taken before the reply is checked or printed, so neither is part of the figure.
  const double preview_ms = ms_since(start);
  // A call can succeed and still answer with another kind, so the kind is checked as well as the
  // result.
  if (!shown || (*shown)["kind"] != "preview") {
    std::fprintf(stderr, "preview failed: %s\n", shown ? shown->dump().c_str() : shown.error().message.c_str());
    return false;
  }
  // Nothing was imported in this mode, so the checks further down have nothing to compare.
  if (!apply) {
    std::printf("%-28s preview %8.1f ms\n", label, preview_ms);
    return true;
  }
  Json request{{"mode", "preferImported"}, {"sections", {"servers", "vault"}}, {"actions", Json::object()}};
  start = Clock::now();
  // The id ties the apply to the preview just made, so the preview has to come first and succeed.
  auto applied = api.call("backup:apply", {(*shown)["previewId"], request});
  const double apply_ms = ms_since(start);
  if (!applied) {
    std::fprintf(stderr, "apply failed: %s\n", applied.error().message.c_str());
    return false;
  }
  std::printf("%-28s preview %8.1f ms   apply %8.1f ms   warnings %zu\n", label, preview_ms, apply_ms,
              (*applied)["warnings"].size());
  // What was applied is there: every server under its incoming name, every
  // account with the incoming secret.
  const auto tree = api.call("servers:load", {});
  // These loads come after the apply time was taken and do not count towards it.
  const auto listed = api.call("vault:list", {});
  // The totals must equal the size of the file, which also shows that matching entries were
  // updated and not added twice: 10,000 local and 10,000 incoming servers with the same ids must
  // leave 10,000.
  if (!tree || !listed || (*tree)["servers"].size() != expect.servers || listed->size() != expect.accounts) {
    std::fprintf(stderr, "the apply left %zu servers and %zu accounts\n", tree ? (*tree)["servers"].size() : 0,
                 listed ? listed->size() : 0);
    return false;
  }
  // The last entry stands as a sample for the rest. With 10,000 servers, index 9999 must be named
  // "server 9999 (first)" after the first import, which relies on the list keeping the order of
  // the file.
  const Json& last = (*tree)["servers"][expect.servers - 1];
  if (last["name"] != "server " + std::to_string(expect.servers - 1) + expect.tag) {
    std::fprintf(stderr, "unexpected server %s\n", last.dump().c_str());
    return false;
  }
  const Json& account = (*listed)[expect.accounts - 1];
  // The secret is fetched from the vault by the id in the listing, so the check does not depend on
  // imported accounts keeping their ids from the file.
  auto secret = api.core()->vault->get_secret(account["id"].get<std::string>());
  if (!secret || !secret->password ||
      secret->password->view() != "secret " + std::to_string(expect.accounts - 1) + expect.tag) {
    std::fprintf(stderr, "unexpected secret for %s\n", account.dump().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int servers = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int accounts = argc > 2 ? std::atoi(argv[2]) : 5000;
  // Line buffering shows a result as soon as its round ends, even when the output goes to a file
  // or a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string tmpl = (fs::temp_directory_path() / "orv-portability-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself, so the path may be built only after
  // this call.
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path dir(tmpl);
  const fs::path data = dir / "data";
  fs::create_directories(data);

  // Starts as failure and becomes 0 only after both rounds pass, so the error branches below need
  // not set it.
  int status = 1;
  {
    // The local side: the same catalogue with other names.
    Json local{{"groups", Json::array()}, {"servers", Json::array()}};
    // Zero accounts: just the server catalogue exists beforehand, and the vault is first filled by
    // an import. The catalogue is written to the data folder before the Api opens on it.
    const auto seed = document(servers, 0, " (local)");
    local["groups"] = seed.data.servers->groups;
    local["servers"] = seed.data.servers->servers;
    (void)orv_core::fsjson::write_json_atomic(data / "servers.json", local, orv_core::fsjson::kPrivate);
    // Both files are sealed before the Api opens, so this work is outside the timings.
    if (!write_sealed(dir / "first.orbackup", document(servers, accounts, " (first)")) ||
        !write_sealed(dir / "second.orbackup", document(servers, accounts, " (second)"))) {
      std::fprintf(stderr, "could not write the backups\n");
    } else {
      orv_api::ApiOptions options;
      // This folder is not created here, which keeps a policy file of the machine out of the run.
      options.policy_path = dir / "no-policy" / "policy.json";
      // An in-memory store takes the place of the system's own key store, so the run leaves no
      // entries there.
      options.os_store = orv_vault::fakes::memory_store();
      options.apply_language = false;
      options.vault_kdf = orv_vault::vault::KdfCost{1024, 8, 1};
      auto api = orv_api::Api::open_with(data, std::make_shared<NullSink>(), std::move(options));
      if (!api) {
        std::fprintf(stderr, "open failed: %s\n", api.error().message.c_str());
      } else {
        (void)(*api)->call("vault:setMaster", {nullptr, "benchmark master"});
        const bool apply = !(argc > 3 && std::string(argv[3]) == "preview");
        std::printf("%d servers, %d accounts\n", servers, accounts);
        const auto n = static_cast<std::size_t>(servers);
        const auto m = static_cast<std::size_t>(accounts);
        // The order matters: the first apply fills the vault that the second import then meets,
        // with the same ids and other secrets. The second round is skipped when the first fails.
        if (round(**api, dir / "first.orbackup", "into an empty vault", apply, {n, m, " (first)"}) &&
            round(**api, dir / "second.orbackup", "into one of the same size", apply, {n, m, " (second)"})) {
          status = 0;
        }
        (*api)->shutdown();
      }
    }
  }
  std::error_code ec;
  // The Api went out of scope in the block above, so the folder is removed after its user is gone.
  // With the error code overload a failed removal neither throws nor changes the exit status.
  fs::remove_all(dir, ec);
  return status;
}
