// A backup of 10,000 servers and 1,000 vault accounts written and read back:
// render and hash, compress, derive the key at the export's costs (64 MiB, 3
// passes), seal; then open, unpack and parse. Beside, in the same run: the
// same data files through `tar | gzip -6 | age` plus the argon2 tool at the
// same costs, and back through `age -d | gzip -d | tar -x` plus the tool again
// (age's ChaCha20-Poly1305 stands for the AEAD pass: openssl enc has no GCM);
// and the Python oracle, whole and step by step, on the same bytes. Each round
// runs all three, who goes first turning round by round, and checks every
// output: ours, the peers' files, and the oracle's and our containers opened
// by the other. Ratios are taken within a round, then their median; the
// derivation is shown apart as well as inside the totals.
//
//   orv-backup-bench [rounds]   (21 by default: each side first 7 times)

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The seconds of each step, round by round.
using Series = std::map<std::string, std::vector<double>>;

double at(const Series& s, const std::string& k, std::size_t r) { return s.at(k).at(r); }

// The median of the per-round ratios of a over b, and their range.
struct Ratio {
  double median, low, high;
};

Ratio ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < a.size(); ++i) r.push_back(a[i] / b[i]);
  return {median(r), *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end())};
}

std::vector<double> sum(const Series& s, std::initializer_list<const char*> keys) {
  std::vector<double> out(s.at(*keys.begin()).size(), 0);
  for (const char* k : keys) {
    for (std::size_t r = 0; r < out.size(); ++r) out[r] += at(s, k, r);
  }
  return out;
}

void row(const char* name, const std::vector<double>& a, const std::vector<double>& b) {
  const Ratio q = ratios(a, b);
  std::printf("%-28s %8.3f %8.3f %7.2f  [%.2f-%.2f]\n", name, median(a), median(b), q.median, q.low, q.high);
}

std::string load() {
  std::string text = read("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: orv-backup-bench [rounds]\n");
    return 2;
  }
  const std::string load_before = load();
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
  const std::string peer_derive = fmt::format(
      "printf %s '{}' | argon2 0123456789abcdef -id -t 3 -k 65536 -p 1 -l 32 -r >/dev/null", password);
  const std::string peer_pack =
      fmt::format("tar -cf - -C {0} servers.json vault.json | gzip -6 | age -r {1} > {0}/peer.age", dir.string(), pub);
  const std::string peer_unpack = fmt::format("age -d -i {0}/key.txt {0}/peer.age | gzip -d | tar -xf - -C {0}/out",
                                              dir.string());
  const std::string oracle_run = fmt::format(
      "/usr/bin/python3 {0}/libs/orv-store/tests/portability/oracle.py steps {1}/backup.json {1}/steps.json '{2}' "
      "{1}/ours.orbk",
      VARNHELM_SOURCE_DIR, dir.string(), password);

  Series ours, peer, oracle;
  const auto run_ours = [&] {
    // The export and the import whole, as the program calls them.
    auto t = Clock::now();
    auto container = pf::render_encrypted(file, password, pc::kExportCosts);
    ours["export"].push_back(since(t));
    t = Clock::now();
    auto opened = pf::open_bytes(*container, password);
    ours["import"].push_back(since(t));
    if (!opened || orv_store::portability::to_json(opened->file.data).dump() != original) {
      std::fprintf(stderr, "our round trip differs\n");
      std::exit(1);
    }
    write(dir / "ours.orbk", std::string_view(reinterpret_cast<const char*>(container->data()), container->size()));

    // The same steps one by one around a key derived apart.
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 12> nonce{};
    orv_vault::crypto::random_bytes(salt);
    orv_vault::crypto::random_bytes(nonce);
    t = Clock::now();
    auto text = pf::render_json(file, true);
    ours["render+hash"].push_back(since(t));
    t = Clock::now();
    auto key = pc::derive_key(password, salt, pc::kExportCosts);
    ours["derive"].push_back(since(t));
    t = Clock::now();
    auto sealed = pc::seal_with_key(text->span(), key->span(), pc::kExportCosts, salt, nonce);
    ours["gzip+seal"].push_back(since(t));
    t = Clock::now();
    auto unsealed = pc::open_with_key(*sealed, key->span());
    ours["open+gunzip"].push_back(since(t));
    t = Clock::now();
    auto parsed = pf::parse_json(unsealed->span(), false);
    ours["parse"].push_back(since(t));
    if (!unsealed || unsealed->view() != text->view() || !parsed ||
        orv_store::portability::to_json(parsed->file.data).dump() != original) {
      std::fprintf(stderr, "our steps' round trip differs\n");
      std::exit(1);
    }
  };
  const auto run_peer = [&] {
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const auto timed = [&](const char* name, const std::string& cmd) {
      const auto t = Clock::now();
      if (sh(cmd) != 0) std::exit(1);
      peer[name].push_back(since(t));
    };
    timed("pack", peer_pack);
    timed("derive", peer_derive);
    timed("unpack", peer_unpack);
    timed("derive (import)", peer_derive);
    if (read(dir / "out" / "servers.json") != read(dir / "servers.json") ||
        read(dir / "out" / "vault.json") != read(dir / "vault.json")) {
      std::fprintf(stderr, "the peer's round trip differs\n");
      std::exit(1);
    }
  };
  const auto run_oracle = [&] {
    if (sh(oracle_run) != 0) std::exit(1);  // it checks its results, and opens our container
    const Json steps = Json::parse(read(dir / "steps.json"));
    for (const auto& [k, v] : steps.items()) oracle[k].push_back(v.get<double>());
  };

  // Ours first, so that the oracle has our container to open; this first
  // export and import in the process are shown apart.
  run_ours();
  const double first_export = ours["export"].back(), first_import = ours["import"].back();
  ours.clear();
  const std::function<void()> sides[] = {run_ours, run_peer, run_oracle};
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 3; ++i) sides[(r + i) % 3]();
  }

  std::printf("backup of 10,000 servers, 2,000 groups, 1,000 accounts: plain text %zu bytes, %d rounds, load %s -> %s\n",
              plain->size(), rounds, load_before.c_str(), load().c_str());
  std::printf("medians in seconds; ratio: the median of the rounds' own ratios [their range]\n\n");
  std::printf("%-28s %8s %8s %7s\n", "against the peers", "ours", "theirs", "ratio");
  row("export", ours["export"], sum(peer, {"pack", "derive"}));
  row("import", ours["import"], sum(peer, {"unpack", "derive (import)"}));
  // The export derives while it compresses; its steps one after another are
  // what it would take on one thread.
  row("export, steps in a row", sum(ours, {"render+hash", "derive", "gzip+seal"}), sum(peer, {"pack", "derive"}));
  row("export, no derivation", sum(ours, {"render+hash", "gzip+seal"}), peer["pack"]);
  row("import, no derivation", sum(ours, {"open+gunzip", "parse"}), peer["unpack"]);
  row("derive (the argon2 tool)", ours["derive"], peer["derive"]);
  std::printf("(theirs without derivation: the tar, gzip and age pipelines alone)\n");
  std::printf("ours first in the process: export %.3f, import %.3f\n\n", first_export, first_import);
  std::printf("%-28s %8s %8s %7s\n", "against the oracle", "ours", "oracle", "ratio");
  for (const char* k : {"render+hash", "derive", "gzip+seal", "open+gunzip", "parse", "export", "import"}) {
    row(k, ours[k], oracle[k]);
  }
  row("export, no derivation", sum(ours, {"render+hash", "gzip+seal"}), sum(oracle, {"render+hash", "gzip+seal"}));
  row("import, no derivation", sum(ours, {"open+gunzip", "parse"}), sum(oracle, {"open+gunzip", "parse"}));
  fs::remove_all(dir);
  return 0;
}
