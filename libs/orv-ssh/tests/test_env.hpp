// A connection environment for tests: an in-memory known-hosts list, scripted
// answers to the questions, and a record of every audit event, notice and
// progress report.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orv_core/audit.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_store/known_hosts.hpp"

namespace orv_ssh::testing {

// One call of `log`, kept whole. The name is a copy of its own, because the event arrives as a
// `string_view` that need not outlive the call.
struct AuditEvent {
  orv_core::audit::Level level;
  std::string name;
  orv_core::audit::AuditFields fields;
};

// Keeps the events in the order they were logged. Writers and readers take the same mutex and
// readers get copies, so a test can inspect the list while another thread is still logging.
class RecordingAudit : public orv_core::audit::Audit {
 public:
  void log(orv_core::audit::Level level, std::string_view event,
           orv_core::audit::AuditFields fields) override {
    std::lock_guard lock(mu_);
    events_.push_back({level, std::string(event), std::move(fields)});
  }
  std::vector<AuditEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
  }
  // Returns the first event of that name, so with two connections in one environment it gives the
  // earlier one; use `names()` to count repeats or `events().back()` for the latest. The result is
  // empty when nothing matched, which matters to callers that dereference it at once.
  std::optional<AuditEvent> find(std::string_view name) const {
    std::lock_guard lock(mu_);
    for (const auto& e : events_) {
      if (e.name == name) return e;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mu_;
  std::vector<AuditEvent> events_;
};

// Wraps a value in a future that is already fulfilled, so `get()` on it does not block. The shared
// state outlives the local promise, which is why returning the future from here is valid.
template <class T>
std::future<T> ready(T value) {
  std::promise<T> p;
  p.set_value(std::move(value));
  return p.get_future();
}

// The mutex is taken inside the overrides that touch the records, not by tests that use the public
// members directly. Fill in the answers before opening a connection and read the records once that
// work is done.
class TestEnv : public connect::ConnectEnv {
 public:
  // Answers; an empty queue answers nothing (cancel).
  std::function<bool(const records::HostKeyPrompt&)> host_key_answer = [](const auto&) { return true; };
  // Each question takes one entry from the front. An entry of `nullopt` cancels just that
  // question: with {nullopt, "b"} the first prompt is cancelled and the second gets "b".
  std::deque<std::optional<std::string>> passwords;
  std::deque<std::optional<std::string>> passphrases_given;
  keys::passphrase::Remember remember_given = keys::passphrase::Remember::Once;
  // Makes `trust_host` fail with "disk full" and leave `known` as it was.
  bool trust_fails = false;

  std::vector<records::PasswordPrompt> password_prompts;
  std::vector<records::HostKeyPrompt> host_key_prompts;
  std::vector<keys::passphrase::PassphrasePrompt> passphrase_prompts;
  std::vector<std::pair<records::NoticeKind, std::optional<std::string>>> notices;
  std::vector<records::ProgressStage> stages;
  RecordingAudit audit_sink;

  // Holds raw key blobs, not fingerprints. The map key has to come from `host_id(host, port)`,
  // because that is what `check_host` looks up.
  std::map<std::string, std::vector<std::uint8_t>> known;  // host_id -> blob

  // The two strings after the outcome are the fingerprint of the offered key and that of the
  // stored one. An unknown host has no stored key, so the second is empty; a match leaves both
  // empty.
  orv_store::known_hosts::HostKeyCheck check_host(std::string_view host, std::uint16_t port,
                                                  std::span<const std::uint8_t> key) override {
    std::lock_guard lock(mu_);
    const std::string id = orv_store::known_hosts::host_id(host, port);
    const std::string fp = orv_store::known_hosts::fingerprint(key);
    auto it = known.find(id);
    using O = orv_store::known_hosts::HostKeyCheck::Outcome;
    if (it == known.end()) return {O::Unknown, fp, ""};
    // The form with both end iterators also compares lengths, so a key that is merely a prefix of
    // the stored one counts as changed and nothing is read past the shorter range.
    if (std::equal(it->second.begin(), it->second.end(), key.begin(), key.end())) return {O::Match, "", ""};
    return {O::Changed, fp, orv_store::known_hosts::fingerprint(it->second)};
  }
  std::expected<void, std::string> trust_host(std::string_view host, std::uint16_t port,
                                              std::span<const std::uint8_t> key) override {
    std::lock_guard lock(mu_);
    if (trust_fails) return std::unexpected(std::string("disk full"));
    // Assignment replaces an earlier entry, so after a changed key has been accepted the next
    // `check_host` for that host reports a match.
    known[orv_store::known_hosts::host_id(host, port)] = std::vector<std::uint8_t>(key.begin(), key.end());
    return {};
  }
  std::future<bool> ask_host_key(records::HostKeyPrompt prompt) override {
    std::lock_guard lock(mu_);
    host_key_prompts.push_back(prompt);
    // The answer function runs with `mu_` held, and the mutex is not recursive: a custom function
    // must not call back into the locking overrides of this object.
    return ready(host_key_answer(prompt));
  }
  std::future<std::optional<orv_vault::SecretString>> ask_password(records::PasswordPrompt prompt) override {
    std::lock_guard lock(mu_);
    // Recorded before the answer is chosen, so a cancelled question is counted as well.
    password_prompts.push_back(prompt);
    std::optional<orv_vault::SecretString> out;
    if (!passwords.empty()) {
      if (passwords.front()) out = orv_vault::SecretString(*passwords.front());
      passwords.pop_front();
    }
    return ready(std::move(out));
  }
  std::future<std::optional<keys::passphrase::PassphraseAnswer>> ask_passphrase(
      keys::passphrase::PassphrasePrompt prompt) override {
    std::lock_guard lock(mu_);
    passphrase_prompts.push_back(prompt);
    std::optional<keys::passphrase::PassphraseAnswer> out;
    if (!passphrases_given.empty()) {
      if (passphrases_given.front()) {
        // Every passphrase handed out carries the same `remember_given`; change it between
        // connections to vary it.
        out = keys::passphrase::PassphraseAnswer{orv_vault::SecretString(*passphrases_given.front()),
                                                 remember_given};
      }
      passphrases_given.pop_front();
    }
    return ready(std::move(out));
  }
  // Counts how often the host was asked for, with an atomic instead of the lock. The pointer is
  // not owned and stays null until a test sets it.
  keys::passphrase::PassphraseHost* passphrases() override {
    ++passphrase_host_asked;
    return passphrase_host;
  }
  void notice(std::string_view, records::NoticeKind kind, std::optional<std::string> detail) override {
    std::lock_guard lock(mu_);
    notices.emplace_back(kind, std::move(detail));
  }
  void progress(std::string_view, records::ProgressStage stage, std::optional<std::string>) override {
    std::lock_guard lock(mu_);
    stages.push_back(stage);
  }
  orv_core::audit::Audit& audit() override { return audit_sink; }

  keys::passphrase::PassphraseHost* passphrase_host = nullptr;
  std::atomic<int> passphrase_host_asked{0};

 private:
  std::mutex mu_;
};

// A passphrase host over a real cache that may always ask; storing in the
// vault succeeds only when `vault_accepts` is set, and records what it got.
class MemoryPassphrases : public keys::passphrase::PassphraseHost {
 public:
  keys::passphrase::PassphraseCache& cache() override { return cache_; }
  bool can_ask() override { return asks; }
  bool can_store() override { return stores; }
  // Looks at `vault_accepts` and not at `stores`, so a test can offer storing through
  // `can_store()` and still have the attempt fail. Accepted secrets are kept as plain text for
  // comparison.
  std::expected<void, std::string> store(std::string_view account_id,
                                         const orv_vault::SecretString& p) override {
    if (!vault_accepts) return std::unexpected(std::string("no vault"));
    stored.emplace_back(std::string(account_id), std::string(p.view()));
    return {};
  }
  bool asks = true;
  bool stores = false;
  bool vault_accepts = false;
  std::vector<std::pair<std::string, std::string>> stored;

 private:
  keys::passphrase::PassphraseCache cache_;
};

// A password manager stand-in with scripted answers.
class FakeDeferred : public connect::DeferredSecret {
 public:
  std::deque<std::expected<std::string, records::DeferredError>> answers;
  bool manual = false;
  std::atomic<int> rejected_calls{0};
  std::vector<std::string> typed;

  // Starts from "cancelled", which is what an empty queue yields. Otherwise the front entry, a
  // secret or an error, is converted and removed, so successive calls walk through the script. The
  // flag has no effect here.
  std::future<std::expected<orv_vault::SecretString, records::DeferredError>> resolve(bool) override {
    std::lock_guard lock(mu_);
    std::expected<orv_vault::SecretString, records::DeferredError> out =
        std::unexpected(records::DeferredError::cancelled());
    if (!answers.empty()) {
      if (answers.front()) {
        out = orv_vault::SecretString(*answers.front());
      } else {
        out = std::unexpected(answers.front().error());
      }
      answers.pop_front();
    }
    return ready(std::move(out));
  }
  bool manual_allowed() override { return manual; }
  std::optional<std::string> provider() override { return "TestPM"; }
  void rejected() override { ++rejected_calls; }
  void typed_accepted(const orv_vault::SecretString& p) override {
    std::lock_guard lock(mu_);
    typed.emplace_back(p.view());
  }

 private:
  std::mutex mu_;
};

}  // namespace orv_ssh::testing
