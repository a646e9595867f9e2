// Connection tests of the server editor: one real login attempt with the
// record being edited (saved or not), reported stage by stage and, for a
// server behind jump hosts, hop by hop. A test opens no terminal; a jump host
// it needs is leased from the pool and so reused by later connections.
#include <chrono>
#include <cstdint>
#include <limits>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orv_api/core.hpp"
#include "orv_api/prompts.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_core/ascii.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/test_login.hpp"

namespace orv_api::ssh {

namespace {

using orv_ssh::failure::OpenError;
using orv_ssh::test_login::TestHop;
using orv_ssh::test_login::TestReport;
using orv_store::servers::ServerEntry;

// What a test task ends with; Aborted when ssh:testCancel or shutdown
// stopped it.
struct Aborted {};
using TestEnd = std::variant<TestReport, OpenError, Aborted>;

// A cancelled test is an ordinary answer rather than an error. It has ok false like a failed test,
// and the cancelled flag tells the two apart.
Json cancelled_report(std::string message) {
  Json out = Json::object();
  out["ok"] = false;
  out["cancelled"] = true;
  out["steps"] = Json::array();
  out["message"] = std::move(message);
  out["durationMs"] = 0;
  return out;
}

// A report for a failure before the login ran.
TestReport failure_report(std::string_view text, std::vector<TestHop> hops = {}) {
  TestReport report;
  // The failed stage is derived from the text alone. Whether the text was recognised is passed on,
  // so the steps can reflect an uncertain stage.
  const auto [stage, recognised] = orv_ssh::test_login::failed_stage(text);
  report.steps = orv_ssh::test_login::steps_for_failure(stage, recognised, text);
  report.message = std::string(text);
  report.hops = std::move(hops);
  return report;
}

// One row per chain member: before `failing` "ok", at it "fail" with the
// text, after it "skip".
std::vector<TestHop> hop_rows(const std::vector<ServerEntry>& chain, std::size_t failing,
                              std::optional<std::string> detail) {
  std::vector<TestHop> rows;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // With three members and `failing` 1 the rows read ok, fail, skip. A `failing` equal to the
    // chain's size marks all of them ok.
    TestHop row{chain[i].name(), i < failing ? "ok" : i == failing ? "fail" : "skip", std::nullopt};
    if (i == failing) row.detail = detail;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The test itself, on a task thread: direct (maybe through the proxy
// command) or through a lease on the last jump host.
std::expected<TestReport, OpenError> test_connection(ServiceState& state, const ServerEntry& entry,
                                                            const SecretPlan& plan, Prepared prepared,
                                                            const std::string& conn_id,
                                                            const std::optional<std::string>& window,
                                                            std::stop_token stop) {
  auto hops = state.hops_for(entry, conn_id);
  if (!hops) return std::unexpected(OpenError::failed(hops.error()));
  const auto* credential = credential_of(plan);

  if (hops->empty()) {
    auto proxy = state.proxy_command_for(entry, conn_id);
    // Shown to the user as a failed test with steps, unlike the hop lookup above, whose failure is
    // returned as an error.
    if (!proxy) return failure_report(proxy.error());
    prepared.options.proxy_command = std::move(*proxy);
    return orv_ssh::test_login::test_login(std::move(prepared.options), entry, credential, prepared.env, stop);
  }

  // The jump hosts followed by the target, so its size is the total number of steps and its last
  // index is the target.
  std::vector<ServerEntry> chain = *hops;
  chain.push_back(entry);
  const std::size_t last_hop = hops->size() - 1;
  auto lease = state.lease_hop(*hops, last_hop, chain.size(), conn_id, window, nullptr, orv_ssh::records::Purpose::Tunnel,
                               stop);
  if (!lease) {
    // A cancellation is passed up unchanged, because test_channel answers it with a cancelled
    // report instead of failed steps.
    if (lease.error().is_cancelled()) return std::unexpected(std::move(lease.error()));
    const std::string text(lease.error().message());
    std::size_t failing = 0;
    // Step numbers start at 1 and rows at 0. With two jump hosts and a target, "step 2 of 3" gives
    // index 1 and the rows ok, fail, skip. Step 3 is not accepted, since the lease covers jump
    // hosts only. Without a usable step the first host is marked.
    if (const auto hop = failed_hop_of(text); hop && hop->first >= 1 && hop->first < chain.size()) {
      failing = hop->first - 1;
    }
    return failure_report(text, hop_rows(chain, failing, text));
  }

  prepared.options.chain.hops = via_refs(*hops);
  // The lease is a local of this function, so the parent stays leased until the login attempt is
  // over.
  prepared.options.parent = lease->connection();
  auto report =
      orv_ssh::test_login::test_login(std::move(prepared.options), entry, credential, prepared.env, stop);
  if (!report) return report;
  // Once the lease succeeded the jump hosts are known to work, so a failed login is put on the
  // last row, the target.
  report->hops = report->ok ? hop_rows(chain, chain.size(), std::nullopt)
                            : hop_rows(chain, chain.size() - 1, report->message);
  return report;
}

// An unsigned 32-bit number: digits with an optional leading "+".
std::optional<std::uint32_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Catches an empty text and also a lone "+".
  if (text.empty()) return std::nullopt;
  // Held in 64 bits and checked after each digit, so the multiplication cannot overflow however
  // long the text is: 4294967295 is accepted and 4294967296 is refused.
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Reads the step back out of a rendered error message, so it depends on the wording of the
// translations. A change to either pattern has to be made here too, or the failing jump host can
// no longer be told from the text.
std::optional<orv_ssh::records::Hop> failed_hop_of(std::string_view text) {
  // English: "{text} ({server}, step {step} of {total})".
  if (text.ends_with(')')) {
    // The last marker is taken, because the error text or the server's name may contain the same
    // words.
    if (const auto marker = text.rfind(", step "); marker != std::string_view::npos) {
      // The marker is 7 characters long, and the last character, the bracket, is left off: "(db,
      // step 2 of 3)" leaves "2 of 3". The marker ends in a space and the text in a bracket, so
      // the length cannot go below zero.
      const auto inner = text.substr(marker + 7, text.size() - 1 - (marker + 7));
      if (const auto of = inner.find(" of "); of != std::string_view::npos) {
        const auto step = parse_count(inner.substr(0, of));
        const auto total = parse_count(inner.substr(of + 4));
        if (step && total) return orv_ssh::records::Hop{*step, *total};
        // The English pattern was found but its numbers do not parse, so the Korean one is not
        // tried.
        return std::nullopt;
      }
    }
  }
  // Korean: "{text} ({server}, {step}/{total}단계)".
  constexpr std::string_view kSuffix = "단계)";
  const auto end = text.rfind(kSuffix);
  if (end == std::string_view::npos) return std::nullopt;
  // For a text ending in "(db, 2/3단계)" this leaves everything up to "2/3"; the last slash then
  // separates step 2 from total 3.
  const auto before = text.substr(0, end);
  const auto slash = before.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto total = parse_count(before.substr(slash + 1));
  // Walks back over the digits before the slash, since the server name and the message stand in
  // front of them. With no digit there the piece is empty and parse_count refuses it.
  std::size_t start = slash;
  while (start > 0 && before[start - 1] >= '0' && before[start - 1] <= '9') --start;
  if (start == 0) return std::nullopt;  // the digits must follow other text
  const auto step = parse_count(before.substr(start, slash - start));
  if (!step || !total) return std::nullopt;
  return orv_ssh::records::Hop{*step, *total};
}

// Runs the login on a task of its own and waits for its end, so the reply is the finished report.
// Meanwhile test_cancel_channel can stop it through the handle stored under the test id.
Reply ServiceState::test_channel(std::string_view window, const Args& args) {
  auto request = args.object(0);
  if (!request) return std::unexpected(std::move(request.error()));
  const Json& test = **request;

  std::optional<std::string> test_id;
  // An empty id counts as none: the test runs but cannot be cancelled by id.
  if (auto it = test.find("testId"); it != test.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    test_id = it->get<std::string>();
  }
  const auto server = test.find("server");
  if (server == test.end() || !server->is_object()) {
    return std::unexpected(
        ApiError::bad_args("ssh:test", orv_i18n::Msg("be.api.ssh.testNeedsServer").render()));
  }
  ServerEntry entry(*server);
  // A record that is still being edited may have no name yet, and the hop rows read one.
  if (!entry.json().contains("name")) entry.json()["name"] = "";
  if (orv_core::ascii::is_blank(entry.host())) return std::unexpected(failed(orv_i18n::Msg("be.api.ssh.testNeedsHost").render()));

  // The typed password is read straight into wiping storage.
  std::optional<orv_vault::SecretString> password;
  if (auto it = test.find("password"); it != test.end() && it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    if (!text.empty()) password.emplace(text);
  }

  SecretPlan plan = PlanNone{};
  const auto method = entry.auth_method();
  const auto user = entry.username();
  // The typed password is used only if the record's method is "password" or unset and a username
  // is given. For any other method, or without a username, the secret comes from the stored data
  // even when a password was typed.
  if (password && (!method || *method == "password") && user && !user->empty()) {
    orv_vault::types::CredentialSecret typed;
    typed.username = *user;
    typed.password = std::move(*password);
    typed.kind = orv_vault::types::VaultKind::Password;
    plan = PlanStored{std::move(typed)};
  } else {
    auto stored = secret_for_with(*core(), entry, true);
    if (!stored) return std::unexpected(std::move(stored.error()));
    plan = std::move(*stored);
  }
  // Drops a typed password that was not used, so it does not stay in memory during the wait for
  // the login.
  password.reset();

  const std::string conn_id = prompts::new_id();
  const std::optional<std::string> win{std::string(window)};
  // Copies of a stop source share one state, so the task, the stored handle and the token given to
  // prepare all see the same stop.
  std::stop_source abort;
  auto prepared = prepare(entry, plan, orv_ssh::records::Purpose::Test, conn_id, std::nullopt, win,
                          abort.get_token());
  if (!prepared) return std::unexpected(failed(prepared.error()));

  auto done = std::make_shared<std::promise<TestEnd>>();
  auto ended = done->get_future();
  // The task holds a reference to the service, which keeps it alive until the task is finished.
  auto self = shared_from_this();
  auto task = [self, done, abort, entry, plan = std::move(plan), prepared = std::move(*prepared), conn_id,
               win](std::stop_token group_stop) mutable {
    // Shutdown stops the test like ssh:testCancel does.
    std::stop_callback on_shutdown(group_stop, [&] { abort.request_stop(); });
    auto result = test_connection(*self, entry, plan, std::move(prepared), conn_id, win, abort.get_token());
    // Checked before the result, so a test that was stopped counts as aborted even if the login
    // finished in the meantime.
    if (abort.stop_requested()) {
      done->set_value(Aborted{});
    } else if (result) {
      done->set_value(std::move(*result));
    } else {
      done->set_value(std::move(result.error()));
    }
  };
  tasks.spawn(std::move(task));

  if (test_id) {
    // The mutex is held for the map update only. Holding it during the wait would block the cancel
    // channel.
    std::lock_guard lock(tests_mu);
    tests.insert_or_assign(*test_id, AbortHandle(abort));
  }
  std::optional<TestEnd> end;
  try {
    end = ended.get();
  } catch (const std::future_error&) {
    end = Aborted{};  // the task never ran: the service is shutting down
  }
  if (test_id) {
    std::lock_guard lock(tests_mu);
    // Does nothing if a cancel has already taken the entry out.
    tests.erase(*test_id);
  }

  if (std::holds_alternative<Aborted>(*end)) {
    return cancelled_report(orv_i18n::Msg("be.api.ssh.testCanceled").render());
  }
  if (auto* error = std::get_if<OpenError>(&*end)) {
    // Reached when the attempt was cancelled from within rather than through the stop source,
    // hence the different message.
    if (error->is_cancelled()) return cancelled_report(orv_i18n::Msg("be.api.ssh.testStoppedAtHostKey").render());
    return std::unexpected(failed(std::string(error->message())));
  }
  return to_json(std::get<TestReport>(*end));
}

Reply ServiceState::test_cancel_channel(const Args& args) {
  AbortHandle handle;
  {
    std::lock_guard lock(tests_mu);
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    if (auto it = tests.find(*id); it != tests.end()) {
      // Taken out of the map under the lock, so a second cancel with the same id no longer finds
      // it.
      handle = std::move(it->second);
      tests.erase(it);
    }
  }
  // Called after the lock is released, so nothing it sets off runs under tests_mu. The answer is
  // null whether or not the id was known, and it does not wait for the test to end.
  handle.abort();
  return Json(nullptr);
}

}  // namespace orv_api::ssh
