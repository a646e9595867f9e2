#include "orv_ssh/test_login.hpp"

#include <array>
#include <chrono>

#include "orv_i18n/message.hpp"
#include "orv_ssh/session.hpp"

namespace orv_ssh::test_login {
namespace {

struct Stage {
  std::string_view id;
  std::string_view label_key;
};
constexpr std::array<Stage, 4> kStages = {{{"dns", "be.ssh.test.stageDns"},
                                           {"tcp", "be.ssh.test.stageTcp"},
                                           {"hostkey", "be.ssh.test.stageHostKey"},
                                           {"auth", "be.ssh.test.stageAuth"}}};

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  if (now < start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

void audit_test(connect::ConnectEnv& env, const orv_store::servers::ServerEntry& entry,
                const orv_vault::types::CredentialSecret* account, std::string_view result) {
  orv_core::audit::AuditFields f;
  f.server = audit_fields::server_ref(entry);
  f.user = audit_fields::user_ref(entry, account);
  orv_core::Json d = orv_core::Json::object();
  d["host"] = entry.host();
  d["port"] = entry.port();
  d["result"] = result;
  f.detail = std::move(d);
  env.audit().info("ssh.test", std::move(f));
}

}  // namespace

orv_core::Json TestStep::to_json() const {
  orv_core::Json j = orv_core::Json::object();
  j["id"] = id;
  j["label"] = label;
  j["state"] = state;
  if (detail) j["detail"] = *detail;
  return j;
}

orv_core::Json TestHop::to_json() const {
  orv_core::Json j = orv_core::Json::object();
  j["name"] = name;
  j["state"] = state;
  if (detail) j["detail"] = *detail;
  return j;
}

orv_core::Json TestReport::to_json() const {
  orv_core::Json j = orv_core::Json::object();
  j["ok"] = ok;
  orv_core::Json rows = orv_core::Json::array();
  for (const auto& s : steps) rows.push_back(s.to_json());
  j["steps"] = std::move(rows);
  j["message"] = message;
  j["durationMs"] = duration_ms;
  if (method) j["method"] = *method;
  if (fingerprint) j["fingerprint"] = *fingerprint;
  if (!hops.empty()) {
    orv_core::Json h = orv_core::Json::array();
    for (const auto& hop : hops) h.push_back(hop.to_json());
    j["hops"] = std::move(h);
  }
  return j;
}

std::pair<std::string, bool> failed_stage(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTable = {{
      {"be.ssh.connect.hostNotFound", "dns"},
      {"be.ssh.connect.refused", "tcp"},
      {"be.ssh.connect.timeout", "tcp"},
      {"be.ssh.connect.unreachable", "tcp"},
      {"be.ssh.connect.hostKeyRejected", "hostkey"},
      {"be.ssh.connect.negotiation", "hostkey"},
      {"be.ssh.connect.closedByServer", "hostkey"},
      {"be.ssh.connect.authFailed", "auth"},
      {"be.ssh.connect.externalRejected", "auth"},
  }};
  for (const auto& [key, stage] : kTable) {
    if (orv_i18n::Msg(key).recognizes(text, {"detail"}, true)) return {std::string(stage), true};
  }
  return {"auth", false};
}

std::vector<TestStep> steps_for_failure(std::string_view stage, bool recognised,
                                        std::string_view text) {
  std::size_t failed = kStages.size() - 1;
  for (std::size_t i = 0; i < kStages.size(); ++i) {
    if (kStages[i].id == stage) failed = i;
  }
  std::vector<TestStep> rows;
  for (std::size_t i = 0; i < kStages.size(); ++i) {
    TestStep s{std::string(kStages[i].id), orv_i18n::Msg(kStages[i].label_key).render(), "", std::nullopt};
    if (i == failed) {
      s.state = "fail";
      s.detail = std::string(text);
    } else if (i > failed || !recognised) {
      s.state = "skip";
    } else {
      s.state = "ok";
    }
    rows.push_back(std::move(s));
  }
  return rows;
}

std::vector<TestStep> steps_ok(const std::optional<std::string>& fingerprint,
                               std::string_view method) {
  std::vector<TestStep> rows;
  for (const auto& st : kStages) {
    TestStep s{std::string(st.id), orv_i18n::Msg(st.label_key).render(), "ok", std::nullopt};
    if (st.id == "hostkey") s.detail = fingerprint;
    if (st.id == "auth") s.detail = std::string(method);
    rows.push_back(std::move(s));
  }
  return rows;
}

std::expected<TestReport, failure::OpenError> test_login(
    records::ConnectOptions options, const orv_store::servers::ServerEntry& entry,
    const orv_vault::types::CredentialSecret* account, std::shared_ptr<connect::ConnectEnv> env,
    std::stop_token stop) {
  const auto start = std::chrono::steady_clock::now();
  auto opened = connect::open_client(std::move(options), entry, account, env, std::move(stop));
  if (!opened) {
    if (opened.error().is_cancelled()) {
      audit_test(*env, entry, account, "cancelled");
      return std::unexpected(opened.error());
    }
    const std::string text(opened.error().message());
    auto [stage, recognised] = failed_stage(text);
    audit_test(*env, entry, account, stage);
    TestReport r;
    r.ok = false;
    r.steps = steps_for_failure(stage, recognised, text);
    r.message = text;
    r.duration_ms = elapsed_ms(start);
    return r;
  }
  opened->connection->close();
  std::optional<std::string> fingerprint;
  if (opened->host_key) fingerprint = opened->host_key->fingerprint;
  const std::string method = opened->method;
  opened->connection.reset();
  audit_test(*env, entry, account, "ok");
  TestReport r;
  r.ok = true;
  r.steps = steps_ok(fingerprint, method);
  r.duration_ms = elapsed_ms(start);
  r.message = orv_i18n::Msg("be.ssh.test.success").arg("ms", r.duration_ms).render();
  r.method = method;
  r.fingerprint = fingerprint;
  return r;
}

}  // namespace orv_ssh::test_login
