/*
 * Builds vault errors and turns them into the text a user reads. Each factory here sets a kind
 * together with the payload that display() later takes back out, so the kind and the type held in
 * data_ must stay in step. Most texts are rendered from a message key through orv_i18n, while
 * stored strings and some I/O messages pass through unchanged.
 */
#include "orv_vault/error.hpp"

#include <utility>

#include "orv_i18n/message.hpp"

namespace orv_vault::error {

VaultError VaultError::locked_out(std::uint64_t seconds) {
  VaultError e(Kind::LockedOut);
  e.data_ = seconds;
  return e;
}

VaultError VaultError::msg(std::string text) {
  VaultError e(Kind::Message);
  e.data_ = std::move(text);
  return e;
}

VaultError VaultError::io(orv_core::jsonio::IoError error) {
  VaultError e(Kind::Io);
  e.data_ = std::move(error);
  return e;
}

VaultError VaultError::json(std::string description) {
  VaultError e(Kind::Json);
  e.data_ = std::move(description);
  return e;
}

// An error that holds no number gives 0, so 0 alone does not tell a lockout of zero seconds from
// another kind.
std::uint64_t VaultError::seconds() const {
  const auto* s = std::get_if<std::uint64_t>(&data_);
  return s != nullptr ? *s : 0;
}

const orv_core::jsonio::IoError* VaultError::io_error() const {
  return std::get_if<orv_core::jsonio::IoError>(&data_);
}

std::string VaultError::display() const {
  switch (kind_) {
    case Kind::Locked: return render("be.vault.locked");
    case Kind::WrongPassword: return render("be.vault.wrongPassword");
    case Kind::MasterRequired: return render("be.vault.masterRequired");
    case Kind::LockedOut:
      return orv_i18n::Msg("be.vault.lockedOut").arg("seconds", seconds()).render();
    case Kind::RecoveryFormat: return render("be.vault.recoveryFormat");
    case Kind::RecoveryMissing: return render("be.vault.recoveryMissing");
    case Kind::RecoveryMismatch: return render("be.vault.recoveryMismatch");
    case Kind::Message:
    // std::get throws when data_ holds another type, so an error of these kinds must carry a
    // string, as msg() and json() ensure.
    case Kind::Json: return std::get<std::string>(data_);
    case Kind::Io: {
      const auto& io = std::get<orv_core::jsonio::IoError>(data_);
      // These two kinds are worded from the error code, the others by the message stored with
      // them.
      if (io.kind == orv_core::jsonio::Kind::Os || io.kind == orv_core::jsonio::Kind::NotFound) {
        return orv_i18n::param_text(io.code);
      }
      return io.message;
    }
  }
  return {};
}

std::string render(const char* key) { return orv_i18n::Msg(key).render(); }

}  // namespace orv_vault::error
