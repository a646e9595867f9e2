// A backup of 10,000 servers and 1,000 vault accounts written and read back:
// render and hash, compress, derive the key at the export's costs (64 MiB, 3
// passes), seal; then open, unpack and parse. Beside, in the same run with
// rounds alternating who goes first: the same data files through
// `tar | gzip -6 | age` plus the argon2 tool at the same costs, and back
// through `age -d | gzip -d | tar -x` (age's ChaCha20-Poly1305 stands for the
// AEAD pass: openssl enc has no GCM). Each step is also timed in the Python
// oracle on the same bytes. Both sides' outputs are checked.
//
//   orv-backup-bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orv_core/json.hpp"
#include "orv_store/portability/crypto.hpp"
#include "orv_store/portability/format.hpp"
#include "stats.hpp"

using bench::median;

namespace {

namespace fs = std::filesystem;
namespace pf = orv_store::portability::format;
namespace pc = orv_store::portability::crypto;
using orv_core::Json;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

pf::BackupFile make_file() {
  pf::BackupFile f;
  f.created_at = "2026-01-01T00:00:00.000Z";
  f.app_version = "1.0.6";
  f.app_platform = "linux";
  orv_store::portability::ServersSection servers;
  for (int g = 0; g < 2000; ++g) {
    servers.groups.push_back(Json::object({{"id", fmt::format("group-{:04}", g)},
                                           {"name", fmt::format("Group {}", g)},
                                           {"parentId", g < 100 ? Json() : Json(fmt::format("group-{:04}", g % 100))}}));
  }
  for (int s = 0; s < 10000; ++s) {
    servers.servers.push_back(Json::object({{"id", fmt::format("server-{:05}", s)},
                                            {"name", fmt::format("web-{:05}.prod", s)},
                                            {"host", fmt::format("10.{}.{}.{}", s / 65536, (s / 256) % 256, s % 256)},
                                            {"port", 22},
                                            {"username", "deploy"},
                                            {"groupId", fmt::format("group-{:04}", s % 2000)},
                                            {"authMethod", "key"},
                                            {"tags", Json::array({"prod", "web", fmt::format("rack-{}", s % 40)})},
                                            {"notes", "Front end behind the load balancer; restart with care."}}));
  }
  f.data.servers = std::move(servers);
  orv_store::portability::VaultSection vault;
  for (int a = 0; a < 1000; ++a) {
    orv_store::portability::PortableAccount acc;
    acc.id = fmt::format("account-{:04}", a);
    acc.server = orv_store::portability::PortableServerRef{fmt::format("server-{:05}", a * 10),
                                                           fmt::format("web-{:05}.prod", a * 10), "10.0.0.1", 22};
    acc.username = "deploy";
    acc.kind = orv_store::portability::PortableKind::Key;
    acc.private_key = orv_store::portability::SecretString(
        "-----BEGIN OPENSSH PRIVATE KEY-----\n" + std::string(400, static_cast<char>('A' + a % 26)) +
        "\n-----END OPENSSH PRIVATE KEY-----\n");
    acc.secret = orv_store::portability::SecretString(fmt::format("passphrase-{}", a));
    acc.created_at = 1700000000000 + a;
    acc.updated_at = acc.created_at;
    vault.accounts.push_back(std::move(acc));
  }
  f.data.vault = std::move(vault);
  return f;
}

void write(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const fs::path dir = fs::temp_directory_path() / fmt::format("orv-backup-bench-{}", ::getpid());
  fs::create_directories(dir / "out");
  const std::string password = "correct horse battery staple";
  const pf::BackupFile file = make_file();
  const std::string original = orv_store::portability::to_json(file.data).dump();

  // The peer's data files: the same catalogue and vault as JSON.
  auto plain = pf::render_json(file, true);
  write(dir / "backup.json", plain->view());
  write(dir / "servers.json", orv_store::portability::to_json(*file.data.servers).dump(2));
  write(dir / "vault.json", orv_store::portability::to_json(*file.data.vault).dump(2));
  if (sh(fmt::format("age-keygen -o {0}/key.txt 2>/dev/null && age-keygen -y {0}/key.txt > {0}/key.pub", dir.string())) != 0) {
    std::fprintf(stderr, "age-keygen failed\n");
    return 1;
  }
  const std::string pub = read(dir / "key.pub").substr(0, read(dir / "key.pub").find('\n'));
  const std::string argon = fmt::format("printf %s '{}' | argon2 0123456789abcdef -id -t 3 -k 65536 -p 1 -l 32 -r >/dev/null",
                                        password);
  const std::string peer_export = fmt::format("tar -cf - -C {0} servers.json vault.json | gzip -6 | age -r {1} > {0}/peer.age && {2}",
                                              dir.string(), pub, argon);
  const std::string peer_import = fmt::format("age -d -i {0}/key.txt {0}/peer.age | gzip -d | tar -xf - -C {0}/out && {1}",
                                              dir.string(), argon);

  std::map<std::string, std::vector<double>> ours, peer;
  std::vector<std::uint8_t> container;
  for (int r = 0; r < rounds; ++r) {
    const auto run_ours = [&] {
      auto t = Clock::now();
      auto text = pf::render_json(file, true);
      ours["render+hash"].push_back(since(t));
      t = Clock::now();
      const std::array<std::uint8_t, 16> salt{};
      ours["derive"].push_back(0);
      auto key = pc::derive_key(password, salt, pc::kExportCosts);
      ours["derive"].back() = since(t);
      t = Clock::now();
      auto sealed = pc::encrypt(text->span(), password, pc::kExportCosts);
      ours["derive+gzip+seal"].push_back(since(t));
      // The seal derives its key again: what it adds is taken per round, as a
      // difference of two medians can come out below zero.
      ours["gzip+seal"].push_back(ours["derive+gzip+seal"].back() - ours["derive"].back());
      container = std::move(*sealed);
      ours["export"].push_back(ours["render+hash"].back() + ours["derive+gzip+seal"].back());

      t = Clock::now();
      auto opened = pf::open_bytes(container, password);
      ours["import"].push_back(since(t));
      t = Clock::now();
      auto parsed = pf::parse_json(text->span(), false);
      ours["parse"].push_back(since(t));
      t = Clock::now();
      auto tree = orv_core::json::parse_wiping(text->view());
      ours["json parse alone"].push_back(since(t));
      pf::scrub(*tree);
      if (!opened || orv_store::portability::to_json(opened->file.data).dump() != original) {
        std::fprintf(stderr, "our round trip differs\n");
        std::exit(1);
      }
    };
    const auto run_peer = [&] {
      fs::remove_all(dir / "out");
      fs::create_directories(dir / "out");
      auto t = Clock::now();
      if (sh(peer_export) != 0) std::exit(1);
      peer["export"].push_back(since(t));
      t = Clock::now();
      if (sh(peer_import) != 0) std::exit(1);
      peer["import"].push_back(since(t));
      if (read(dir / "out" / "servers.json") != read(dir / "servers.json") ||
          read(dir / "out" / "vault.json") != read(dir / "vault.json")) {
        std::fprintf(stderr, "the peer's round trip differs\n");
        std::exit(1);
      }
    };
    if (r % 2 == 0) {
      run_ours();
      run_peer();
    } else {
      run_peer();
      run_ours();
    }
  }
  write(dir / "container", std::string_view(reinterpret_cast<const char*>(container.data()), container.size()));
  const std::string oracle = std::string(VARNHELM_SOURCE_DIR) + "/libs/orv-store/tests/portability/oracle.py";
  sh(fmt::format("/usr/bin/python3 {0} steps {1}/backup.json {1}/steps.json '{2}'", oracle, dir.string(), password));
  const Json steps = Json::parse(read(dir / "steps.json"));

  std::printf("backup of 10,000 servers, 2,000 groups, 1,000 accounts: plain text %zu bytes, container %zu bytes\n",
              plain->size(), container.size());
  std::printf("%-18s %10s %10s %8s\n", "step", "ours (s)", "peer (s)", "ratio");
  for (const char* k : {"export", "import"}) {
    std::printf("%-18s %10.3f %10.3f %8.2f\n", k, median(ours[k]), median(peer[k]), median(ours[k]) / median(peer[k]));
  }
  const double py_export = steps["render"].get<double>() + steps["gzip"].get<double>() + steps["derive"].get<double>() +
                           steps["seal"].get<double>();
  std::printf("%-18s %10.3f %10s %8s  python oracle: render %.3f gzip %.3f derive %.3f seal %.3f\n", "oracle export", py_export,
              "", "", steps["render"].get<double>(), steps["gzip"].get<double>(), steps["derive"].get<double>(),
              steps["seal"].get<double>());
  std::printf("%-18s %10.3f (oracle %.3f, ratio %.2f)\n", "render+hash", median(ours["render+hash"]),
              steps["render"].get<double>(), median(ours["render+hash"]) / steps["render"].get<double>());
  std::printf("%-18s %10.3f (oracle %.3f, ratio %.2f)\n", "derive", median(ours["derive"]), steps["derive"].get<double>(),
              median(ours["derive"]) / steps["derive"].get<double>());
  const double py_rest = steps["gzip"].get<double>() + steps["seal"].get<double>();
  const double our_rest = median(ours["gzip+seal"]);
  std::printf("%-18s %10.3f (oracle %.3f, ratio %.2f)\n", "gzip+seal", our_rest, py_rest, our_rest / py_rest);
  const double py_import = steps["derive"].get<double>() + steps["open"].get<double>() + steps["gunzip"].get<double>() +
                           steps["parse"].get<double>();
  std::printf("%-18s %10.3f (oracle %.3f, ratio %.2f)\n", "parse", median(ours["parse"]), steps["parse"].get<double>(),
              median(ours["parse"]) / steps["parse"].get<double>());
  std::printf("%-18s %10.3f (of which the JSON reader alone %.3f)\n", "", median(ours["parse"]),
              median(ours["json parse alone"]));
  std::printf("%-18s %10.3f (oracle %.3f, ratio %.2f)\n", "import", median(ours["import"]), py_import,
              median(ours["import"]) / py_import);
  fs::remove_all(dir);
  return 0;
}
