// The one error of every backup file operation. Seven kinds render their
// message whenever they are shown; `Io` and `Other` carry a text rendered when
// the failure happened.
#pragma once

#include <string>

namespace orv_store::portability {

class PortError {
 public:
  enum class Kind { Decrypt, PasswordRequired, NewerVersion, TooLarge, NotBackup, VaultInPlain, Damaged, Io, Other };

  explicit PortError(Kind kind) : kind_(kind) {}
  static PortError io(std::string text) { return PortError(Kind::Io, std::move(text)); }
  static PortError other(std::string text) { return PortError(Kind::Other, std::move(text)); }

  Kind kind() const { return kind_; }
  std::string display() const;

 private:
  PortError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

}  // namespace orv_store::portability
