// Approval tickets: the promise that a confirmed command may run exactly once,
// in the session and on the server it was confirmed for, within a short time.
// Held in memory only; one mutex guards every ticket, so a ticket is consumed
// at most once even when several callers race for it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orv_guard/model.hpp"

namespace orv_guard::ticket {

enum class TicketState : std::uint8_t { Pending, Approved, Denied, Consumed };

enum class TicketError : std::uint8_t {
  Unknown,
  Expired,
  Consumed,
  Mismatch,       // another session, server or command
  TypedMismatch,  // the typed text was wrong or missing
  Blocked,        // the ticket was denied
  NotPending,
};

// What a ticket is bound to. Terminal and paste tickets bind a session and a
// server, agent and MCP tickets a server, batch tickets only their digest;
// an absent value matches only an absent one.
struct Binding {
  std::vector<model::Digest> covered;  // line digests of the confirmed text
  std::optional<std::string> session;
  std::optional<std::string> server_id;
  model::Digest digest{};     // the command (or batch) that may run
  std::uint8_t source = 0;    // the caller's; returned unchanged

  bool operator==(const Binding&) const = default;
};

// The decision summary the guard service keeps with a ticket; the store only
// copies it.
struct TicketMeta {
  std::vector<std::string> rule_ids;         // of the hits, in hit order
  std::vector<model::Severity> severities;   // of the same hits
  std::string server_name;
  std::string actor;                         // who asked: the actor kind's name
  std::string masked_command;                // at most 200 characters
  std::optional<std::string> session;
  std::uint64_t issued_ms = 0;
  model::Digest normalized{};
  bool allow_snooze = false;
  bool allow_exception = false;  // the decision offered an exception
  model::Action action = model::Action::Allow;
  model::Grade grade = model::Grade::Unset;
  model::Source source = model::Source::Terminal;

  bool operator==(const TicketMeta&) const = default;
};

// Blanks around and letter case (full Unicode lower case) do not count.
bool same(std::string_view typed, std::string_view expected);

inline constexpr std::uint64_t kAnswerMs = 300'000;  // to approve or deny
inline constexpr std::uint64_t kUseMs = 120'000;     // to run, after approval
inline constexpr std::size_t kMaxTickets = 512;
inline constexpr int kMaxWrongTyped = 4;  // the next wrong text denies

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t now_ms() const = 0;  // Unix milliseconds
};

class SystemClock final : public Clock {
 public:
  std::uint64_t now_ms() const override;
};

class TicketStore {
 public:
  explicit TicketStore(std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());

  // allow and warn issue approved tickets, confirm and typeName pending ones,
  // block denied ones. `typed` is the text the user must type to approve.
  std::string issue(Binding binding, model::Action action, std::optional<std::string> typed,
                    TicketMeta meta);

  std::optional<TicketState> state(const std::string& id) const;
  std::optional<Binding> binding(const std::string& id) const;
  std::optional<TicketMeta> meta(const std::string& id) const;
  std::optional<std::uint64_t> expires_at(const std::string& id) const;

  // The user's answer to a pending ticket.
  std::expected<TicketMeta, TicketError> resolve(const std::string& id, bool deny,
                                                 const std::optional<std::string>& typed);

  // Spends an approved ticket for the command about to run.
  std::expected<TicketMeta, TicketError> consume(const std::string& id,
                                                 const std::optional<std::string>& session,
                                                 const std::optional<std::string>& server_id,
                                                 const model::Digest& digest);

  // Admits one line of the confirmed text once per time it occurs there.
  bool is_pre_approved(const std::string& id, const std::optional<std::string>& session,
                       const std::optional<std::string>& server_id, const model::Digest& digest);

  // A discarded check: a pending or approved ticket is denied.
  bool deny_any(const std::string& id);

 private:
  struct Entry {
    Binding binding;
    std::vector<model::Digest> used;
    TicketMeta meta;
    std::optional<std::string> typed;
    std::uint64_t issued_ms = 0;
    std::uint64_t resolved_ms = 0;
    TicketState state = TicketState::Pending;
    std::uint8_t wrong_typed = 0;
  };

  void prune(std::uint64_t now);
  static bool bound_to(const Entry& e, const std::optional<std::string>& session,
                       const std::optional<std::string>& server_id);

  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> tickets_;
};

}  // namespace orv_guard::ticket
