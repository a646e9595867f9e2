// The working copy of the accounts and its look-ups.
#include "vault_impl.hpp"

namespace orv_vault::vault {

// Both indexes hold positions into accounts_, so they stay right as long as accounts are
// overwritten in place or appended, as put does. Accounts without a server are left out of pairs_;
// taken scans for those.
Working::Working(std::vector<StoredAccount> accounts, bool indexed)
    : accounts_(std::move(accounts)), indexed_(indexed) {
  if (!indexed_) return;
  for (std::size_t i = 0; i < accounts_.size(); ++i) {
    ids_.emplace(accounts_[i].id, i);
    if (accounts_[i].server_id) pairs_.emplace(pair_key(accounts_[i].server_id, accounts_[i].username), i);
  }
}

// The NUL keeps the two parts apart: without it, server "ab" with user "c" would share a key with
// server "a" and user "bc".
std::string Working::pair_key(const std::optional<std::string>& server_id, std::string_view username) {
  std::string key = server_id.value_or("");
  key.push_back('\0');
  key.append(username);
  return key;
}

std::optional<std::size_t> Working::find(std::string_view id) const {
  if (indexed_) {
    auto hit = ids_.find(std::string(id));
    if (hit == ids_.end()) return std::nullopt;
    return hit->second;
  }
  for (std::size_t i = 0; i < accounts_.size(); ++i) {
    if (accounts_[i].id == id) return i;
  }
  return std::nullopt;
}

bool Working::taken(const std::optional<std::string>& server_id, std::string_view username,
                    std::optional<std::size_t> except) const {
  const auto other = [&](std::size_t i) {
    const auto& a = accounts_[i];
    // The exception is matched by id rather than by position, so an account being edited does not
    // clash with itself.
    if (except && a.id == accounts_[*except].id) return false;
    return a.server_id == server_id && a.username == username;
  };
  // A missing server_id has no entry in pairs_, so that case needs the full scan even when
  // indexed.
  if (indexed_ && server_id) {
    auto [first, last] = pairs_.equal_range(pair_key(server_id, username));
    for (auto it = first; it != last; ++it) {
      if (other(it->second)) return true;
    }
    return false;
  }
  for (std::size_t i = 0; i < accounts_.size(); ++i) {
    if (other(i)) return true;
  }
  return false;
}

std::size_t Working::put(std::optional<std::size_t> position, StoredAccount account) {
  const auto forget = [this](std::size_t i) {
    if (!accounts_[i].server_id) return;
    auto [first, last] = pairs_.equal_range(pair_key(accounts_[i].server_id, accounts_[i].username));
    for (auto it = first; it != last; ++it) {
      if (it->second == i) {
        pairs_.erase(it);
        return;
      }
    }
  };
  std::size_t at = accounts_.size();
  if (position) {
    at = *position;
    // The old pair must go before the overwrite, since forget builds its key from the account
    // still stored there. ids_ is left alone, so a replacement has to keep its id.
    if (indexed_) forget(at);
    accounts_[at] = std::move(account);
  } else {
    accounts_.push_back(std::move(account));
    if (indexed_) ids_.emplace(accounts_[at].id, at);
  }
  if (indexed_ && accounts_[at].server_id) {
    pairs_.emplace(pair_key(accounts_[at].server_id, accounts_[at].username), at);
  }
  return at;
}

}  // namespace orv_vault::vault
