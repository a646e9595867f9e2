// The vault's failure kinds. Kinds with a fixed message render it in the
// current interface language when displayed; `message` carries a text already
// rendered when the failure happened.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "orv_core/jsonio.hpp"

namespace orv_vault::error {

enum class Kind {
  Locked,
  WrongPassword,
  MasterRequired,
  LockedOut,
  RecoveryFormat,
  RecoveryMissing,
  RecoveryMismatch,
  Message,
  Io,
  Json,
};

class VaultError {
 public:
  static VaultError locked() { return VaultError(Kind::Locked); }
  static VaultError wrong_password() { return VaultError(Kind::WrongPassword); }
  static VaultError master_required() { return VaultError(Kind::MasterRequired); }
  static VaultError locked_out(std::uint64_t seconds);
  static VaultError recovery_format() { return VaultError(Kind::RecoveryFormat); }
  static VaultError recovery_missing() { return VaultError(Kind::RecoveryMissing); }
  static VaultError recovery_mismatch() { return VaultError(Kind::RecoveryMismatch); }
  // A failure whose display is exactly `text`.
  static VaultError msg(std::string text);
  static VaultError io(orv_core::jsonio::IoError error);
  static VaultError json(std::string description);

  Kind kind() const { return kind_; }
  // The whole seconds of a lock-out; 0 for the other kinds.
  std::uint64_t seconds() const;
  // The I/O error of the `io` kind.
  const orv_core::jsonio::IoError* io_error() const;

  std::string display() const;

 private:
  explicit VaultError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::variant<std::monostate, std::uint64_t, std::string, orv_core::jsonio::IoError> data_;
};

// The catalogue text of `key` in the current language.
std::string render(const char* key);

}  // namespace orv_vault::error
