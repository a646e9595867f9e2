/*
 * Tracks approval tickets from issue to a single use, each tied to a session, a server and a
 * digest. issue() files a ticket as approved, denied or pending by its action; resolve() turns a
 * pending one into approved or denied, and consume() spends an approved one. is_pre_approved()
 * answers for the further digests a ticket covers, and only while it is approved, so it has to be
 * asked before consume(). The ticket map is shared under one mutex, and times come from the
 * injected clock.
 */
#include "orv_guard/ticket.hpp"

#include <algorithm>
#include <chrono>

#include "orv_core/utf8.hpp"
#include "orv_store/text.hpp"
#include "orv_store/uuid.hpp"

namespace orv_guard::ticket {
// Case and outer white space do not count: " Prod-DB " matches "prod-db".
bool same(std::string_view typed, std::string_view expected) {
  return orv_store::text::to_lower(orv_core::utf8::trim_white_space(typed)) ==
         orv_store::text::to_lower(orv_core::utf8::trim_white_space(expected));
}

std::uint64_t SystemClock::now_ms() const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A time before the epoch is negative, and the cast would turn -1 into the largest 64-bit value,
  // past any deadline.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

TicketStore::TicketStore(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

// Takes no lock itself: the caller must hold mutex_. A ticket dropped here is Unknown to later
// calls, whatever its state was.
void TicketStore::prune(std::uint64_t now) {
  // Deadlines are compared as a sum, not as now minus the start, which would wrap if the clock
  // stepped back.
  std::erase_if(tickets_, [now](const auto& item) {
    const Entry& e = item.second;
    return e.state == TicketState::Denied || e.state == TicketState::Consumed ||
           (e.state == TicketState::Pending && now > e.issued_ms + kAnswerMs) ||
           (e.state == TicketState::Approved && now > e.resolved_ms + kUseMs);
  });
  // Still full of live tickets: the oldest issued go, even pending or approved ones, until one
  // more fits.
  while (tickets_.size() >= kMaxTickets) {
    const auto oldest = std::min_element(tickets_.begin(), tickets_.end(), [](const auto& a, const auto& b) {
      return a.second.issued_ms < b.second.issued_ms;
    });
    tickets_.erase(oldest);
  }
}

std::string TicketStore::issue(Binding binding, model::Action action,
                               std::optional<std::string> typed, TicketMeta meta) {
  std::string id = orv_store::uuid::new_v4();
  const std::uint64_t now = clock_->now_ms();
  Entry entry;
  entry.binding = std::move(binding);
  entry.meta = std::move(meta);
  entry.typed = std::move(typed);
  entry.issued_ms = now;
  // A ticket approved at once never passes through resolve(), so its time for use has to start
  // here.
  entry.resolved_ms = now;
  // Rests on the declared order of Action: whatever stands up to Warn needs no answer.
  entry.state = action <= model::Action::Warn      ? TicketState::Approved
                : action == model::Action::Block ? TicketState::Denied
                                                 : TicketState::Pending;
  const std::lock_guard lock(mutex_);
  if (tickets_.size() >= kMaxTickets) prune(now);
  tickets_.insert_or_assign(id, std::move(entry));
  return id;
}

// The state as stored, with no look at the clock: a ticket past its deadline still reads Pending
// or Approved.
std::optional<TicketState> TicketStore::state(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  const auto it = tickets_.find(id);
  if (it == tickets_.end()) return std::nullopt;
  return it->second.state;
}

std::optional<Binding> TicketStore::binding(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  const auto it = tickets_.find(id);
  if (it == tickets_.end()) return std::nullopt;
  return it->second.binding;
}

std::optional<TicketMeta> TicketStore::meta(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  const auto it = tickets_.find(id);
  if (it == tickets_.end()) return std::nullopt;
  return it->second.meta;
}

std::optional<std::uint64_t> TicketStore::expires_at(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  const auto it = tickets_.find(id);
  if (it == tickets_.end()) return std::nullopt;
  const Entry& e = it->second;
  // A pending ticket has until its answer deadline; in any other state the time for use is given,
  // even if denied or consumed.
  return e.state == TicketState::Pending ? e.issued_ms + kAnswerMs : e.resolved_ms + kUseMs;
}

std::expected<TicketMeta, TicketError> TicketStore::resolve(const std::string& id, bool deny,
                                                            const std::optional<std::string>& typed) {
  const std::uint64_t now = clock_->now_ms();
  const std::lock_guard lock(mutex_);
  const auto it = tickets_.find(id);
  if (it == tickets_.end()) return std::unexpected(TicketError::Unknown);
  Entry& e = it->second;
  if (e.state == TicketState::Consumed) return std::unexpected(TicketError::Consumed);
  if (e.state != TicketState::Pending) return std::unexpected(TicketError::NotPending);
  // The deadline's own millisecond still counts as in time. The state is left Pending, for prune()
  // to drop.
  if (now > e.issued_ms + kAnswerMs) return std::unexpected(TicketError::Expired);
  // Denying comes before the typed check, so it needs no text.
  if (deny) {
    e.state = TicketState::Denied;
    return e.meta;
  }
  if (e.typed && !(typed && same(*typed, *e.typed))) {
    // A missing text counts as a wrong one. The miss that takes the count past kMaxWrongTyped
    // denies the ticket but still reports TypedMismatch; the next call gets NotPending.
    if (++e.wrong_typed > kMaxWrongTyped) e.state = TicketState::Denied;
    return std::unexpected(TicketError::TypedMismatch);
  }
  e.state = TicketState::Approved;
  e.resolved_ms = now;
  return e.meta;
}

// Two absent values are equal, but an absent one matches no present one: a ticket issued without a
// session cannot be used from within one.
bool TicketStore::bound_to(const Entry& e, const std::optional<std::string>& session,
                           const std::optional<std::string>& server_id) {
  return e.binding.session == session && e.binding.server_id == server_id;
}

std::expected<TicketMeta, TicketError> TicketStore::consume(
    const std::string& id, const std::optional<std::string>& session,
    const std::optional<std::string>& server_id, const model::Digest& digest) {
  const std::uint64_t now = clock_->now_ms();
  const std::lock_guard lock(mutex_);
  const auto it = tickets_.find(id);
  if (it == tickets_.end()) return std::unexpected(TicketError::Unknown);
  Entry& e = it->second;
  switch (e.state) {
    case TicketState::Pending:
      return std::unexpected(TicketError::NotPending);
    case TicketState::Denied:
      return std::unexpected(TicketError::Blocked);
    case TicketState::Consumed:
      return std::unexpected(TicketError::Consumed);
    case TicketState::Approved:
      break;
  }
  if (now > e.resolved_ms + kUseMs) return std::unexpected(TicketError::Expired);
  // A mismatch leaves the ticket approved, so the caller it was issued for can still use it.
  if (!bound_to(e, session, server_id) || e.binding.digest != digest) {
    return std::unexpected(TicketError::Mismatch);
  }
  // Checked and spent under the same lock, so of two calls at once only one succeeds.
  e.state = TicketState::Consumed;
  return e.meta;
}

bool TicketStore::is_pre_approved(const std::string& id, const std::optional<std::string>& session,
                                  const std::optional<std::string>& server_id,
                                  const model::Digest& digest) {
  const std::uint64_t now = clock_->now_ms();
  const std::lock_guard lock(mutex_);
  const auto it = tickets_.find(id);
  if (it == tickets_.end()) return false;
  Entry& e = it->second;
  if (e.state != TicketState::Approved || now > e.resolved_ms + kUseMs ||
      !bound_to(e, session, server_id)) {
    return false;
  }
  // Each listing of a digest allows one use: with A, A, B covered, A passes twice, and the third
  // time 2 covered against 2 used is refused.
  const auto covered = std::count(e.binding.covered.begin(), e.binding.covered.end(), digest);
  const auto used = std::count(e.used.begin(), e.used.end(), digest);
  if (covered <= used) return false;
  e.used.push_back(digest);
  return true;
}

// Unlike resolve(), this also withdraws an approved ticket not yet consumed, and asks nothing of
// the deadline.
bool TicketStore::deny_any(const std::string& id) {
  const std::lock_guard lock(mutex_);
  const auto it = tickets_.find(id);
  if (it == tickets_.end()) return false;
  Entry& e = it->second;
  if (e.state != TicketState::Pending && e.state != TicketState::Approved) return false;
  e.state = TicketState::Denied;
  return true;
}

}  // namespace orv_guard::ticket
