/*
 * Turns an error's kind into display text. The fixed kinds are looked up by message key in the
 * current language, while Io and Other return the text they already carry.
 */
#include "orv_store/portability/error.hpp"

#include "orv_i18n/message.hpp"

namespace orv_store::portability {

std::string PortError::display() const {
  const char* key = nullptr;
  switch (kind_) {
    case Kind::Decrypt: key = "be.store.port.decrypt"; break;
    case Kind::PasswordRequired: key = "be.store.port.passwordRequired"; break;
    case Kind::NewerVersion: key = "be.store.port.newerVersion"; break;
    case Kind::TooLarge: key = "be.store.port.tooLarge"; break;
    case Kind::NotBackup: key = "be.store.port.notBackup"; break;
    case Kind::VaultInPlain: key = "be.store.port.vaultInPlain"; break;
    case Kind::Damaged: key = "be.store.port.damaged"; break;
    // Returning here keeps the null key from reaching the lookup below.
    case Kind::Io:
    case Kind::Other: return text_;
  }
  return orv_i18n::Msg(key).render_in(orv_i18n::language());
}

}  // namespace orv_store::portability
