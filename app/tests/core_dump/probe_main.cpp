// varnhelm-core-dump-probe <vault folder> <ssh port> <user>
//
// A test-only program: the program's own core-dump guard, then the real vault
// and SSH login. It reads three lines from standard input straight into
// secret memory: the master password, the server password and a marker. The
// vault is created with the master password (its OS store is an in-memory
// stand-in), the server password saved in an account, the vault locked and
// unlocked again; the account then logs in to the server.
// The marker is copied into ordinary memory, where any core holds it. Once
// logged in it prints "logged in" and aborts, so a core is taken while the
// vault is open, the session is up and every secret is alive.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "dump_guard.hpp"
#include "orv_core/envvar.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_vault/secret.hpp"
#include "orv_vault/vault.hpp"
#include "orv_vault_testing/memory_backend.hpp"
#include "test_env.hpp"

namespace {

using orv_vault::SecretBytes;
using orv_vault::SecretString;

int fail(std::string_view step, std::string_view why) {
  std::fprintf(stderr, "probe: %.*s: %.*s\n", static_cast<int>(step.size()), step.data(),
               static_cast<int>(why.size()), why.data());
  return 2;
}

// All of standard input, read by the system call into secret memory: no
// stdio buffer holds a copy.
SecretBytes read_input() {
  SecretBytes in(4096);
  std::size_t used = 0;
  while (used < in.size()) {
    const ssize_t n = ::read(STDIN_FILENO, in.data() + used, in.size() - used);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  in.truncate(used);
  return in;
}

// The next line of `rest` (without its newline), which moves past it.
std::string_view next_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  varnhelm::guard_core_dumps(orv_core::envvar::process_env);
  if (argc != 4) return fail("usage", "varnhelm-core-dump-probe <vault folder> <ssh port> <user>");
  orv_i18n::set_language("en");
  const std::filesystem::path folder = argv[1];
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  const std::string user = argv[3];

  SecretBytes input = read_input();
  std::string_view rest = input.view();
  const SecretString master(next_line(rest));
  SecretString server_password(next_line(rest));
  const std::string marker(next_line(rest));
  input.clear();

  orv_vault::vault::VaultOptions options;
  options.path = folder / "vault.json";
  options.store = orv_vault::fakes::memory_store();
  options.kdf = {1024, 8, 1};
  orv_vault::vault::Vault vault(options);
  vault.load();
  if (auto created = vault.set_master_password(std::nullopt, master.view()); !created) {
    return fail("create", created.error().display());
  }
  orv_vault::types::VaultAccountInput input_account;
  input_account.server_id = "srv";
  input_account.username = user;
  input_account.kind = orv_vault::types::VaultKind::Password;
  input_account.secret = std::move(server_password);
  auto saved = vault.save(std::move(input_account));
  if (!saved) return fail("save", saved.error().display());
  vault.lock();
  if (auto opened = vault.unlock(master.view()); !opened) return fail("unlock", opened.error().display());
  auto account = vault.get_secret(saved->id);
  if (!account) return fail("secret", account.error().display());

  orv_core::Json server = orv_core::Json::object();
  server["id"] = "srv";
  server["name"] = "srv";
  server["host"] = "127.0.0.1";
  server["port"] = port;
  server["username"] = user;
  orv_ssh::records::ConnectOptions connect;
  connect.conn_id = "c1";
  connect.time_limit_secs = 30;
  auto env = std::make_shared<orv_ssh::testing::TestEnv>();
  auto client = orv_ssh::connect::open_client(std::move(connect), orv_store::servers::ServerEntry(std::move(server)),
                                              &*account, env);
  if (!client) return fail("login", client.error().message());

  std::fprintf(stdout, "logged in %zu\n", marker.size());
  std::fflush(stdout);
  std::abort();
}
