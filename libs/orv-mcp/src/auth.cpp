/*
 * Decides whether a bridge's proof opens a connection and how long to hold off after failures.
 * authenticate() turns the result of a key lookup into a success or a failure that carries the
 * code for the bridge, the reason for the backend and whether it counts. The caller feeds counting
 * failures to Backoff::fail(), calls reset() after a success and asks remaining() before the next
 * attempt. Backoff has no lock of its own, so callers that share one must serialize their calls.
 */
#include "orv_mcp/auth.hpp"

#include <limits>

namespace orv_mcp::auth {

using backend::AuthFail;
using wire::ErrorCode;

// The delay doubles with each failure up to max_. With a base of 1 s and a maximum of 60 s the
// delays are 1, 2, 4, 8, 16, 32 and then 60 s.
void Backoff::fail(Clock::time_point now) {
  if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
  // From the 33rd failure on the multiplier stays fixed, which keeps the shift within 64 bits.
  const std::uint64_t multiplier =
      failures_ <= 32 ? (std::uint64_t{1} << (failures_ - 1)) : std::numeric_limits<std::uint32_t>::max();
  using Rep = Clock::duration::rep;
  Clock::duration delay = Clock::duration::max();
  const Rep base = base_.count();
  // Multiplies only when the product fits Rep. Otherwise the delay stays at the largest duration
  // and the cap below applies.
  if (base == 0 || static_cast<std::uint64_t>(std::numeric_limits<Rep>::max() / base) >= multiplier) {
    delay = Clock::duration(base * static_cast<Rep>(multiplier));
  }
  if (delay > max_) delay = max_;
  until_ = now + delay;
}

void Backoff::reset() {
  failures_ = 0;
  until_.reset();
}

std::optional<Clock::duration> Backoff::remaining(Clock::time_point now) const {
  if (!until_ || *until_ <= now) return std::nullopt;
  return *until_ - now;
}

bool valid_client_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

AuthFailure fail(ErrorCode code, AuthFail fail, bool counts, std::string_view client_id) {
  return AuthFailure{std::string(client_id), code, fail, counts};
}

AuthOutcome authenticate(const backend::ClientLookup& lookup, std::string_view client_id,
                         std::span<const std::uint8_t> proof, std::span<const std::uint8_t> message) {
  struct Visit {
    std::string_view id;
    std::span<const std::uint8_t> proof;
    std::span<const std::uint8_t> message;

    AuthOutcome operator()(const backend::lookup::Found& found) const {
      const bool stored = found.stored_key && wire::verify_proof(*found.stored_key, proof, message);
      // The pending key is tried only when the stored one did not match, so a bridge that already
      // switched to a new secret still gets in.
      const bool pending = !stored && found.pending_key && wire::verify_proof(*found.pending_key, proof, message);
      if (!stored && !pending) return fail(ErrorCode::BadProof, AuthFail::BadProof, true, id);
      return AuthSuccess{std::string(id), stored ? found.rotate_secret : std::nullopt, found.expires_in_days,
                         pending};
    }
    AuthOutcome operator()(const backend::lookup::Unknown&) const {
      // The bridge gets the same code as for a wrong proof and cannot tell that the id is unknown;
      // only the backend sees the difference.
      return fail(ErrorCode::BadProof, AuthFail::Unknown, true, id);
    }
    AuthOutcome operator()(const backend::lookup::Revoked&) const {
      return fail(ErrorCode::Revoked, AuthFail::Revoked, false, id);
    }
    AuthOutcome operator()(const backend::lookup::Expired&) const {
      return fail(ErrorCode::Expired, AuthFail::Expired, false, id);
    }
    AuthOutcome operator()(const backend::lookup::ClockRolledBack&) const {
      return fail(ErrorCode::Expired, AuthFail::Clock, false, id);
    }
    AuthOutcome operator()(const backend::lookup::Policy&) const {
      return fail(ErrorCode::Policy, AuthFail::Disabled, false, id);
    }
    AuthOutcome operator()(const backend::lookup::Disabled&) const {
      return fail(ErrorCode::Disabled, AuthFail::Disabled, false, id);
    }
  };
  return std::visit(Visit{client_id, proof, message}, lookup);
}

}  // namespace orv_mcp::auth
