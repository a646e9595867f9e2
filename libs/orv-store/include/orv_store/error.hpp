// The error of every catalogue store operation: a foundation file error
// carrying the path, or an invalid-input refusal whose message was rendered in
// the current language when it was made (its catalogue key is kept beside it
// for the API layer).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orv_core/error.hpp"
#include "orv_i18n/message.hpp"

namespace orv_store::error {

struct Invalid {
  std::string message;               // rendered
  std::optional<orv_i18n::Msg> msg;  // the message it was rendered from, if any
};

class Error {
 public:
  Error(orv_core::error::Error e) : v_(std::move(e)) {}
  Error(Invalid e) : v_(std::move(e)) {}

  bool is_foundation() const { return std::holds_alternative<orv_core::error::Error>(v_); }
  // The foundation error, or nullptr for a refusal.
  const orv_core::error::Error* foundation() const {
    return std::get_if<orv_core::error::Error>(&v_);
  }
  // The refusal, or nullptr for a foundation error.
  const Invalid* invalid() const { return std::get_if<Invalid>(&v_); }
  // The catalogue key of a refusal made from a message; empty otherwise.
  std::string_view key() const;

  // The foundation error's text, or the refusal's rendered message.
  std::string display() const;

 private:
  std::variant<orv_core::error::Error, Invalid> v_;
};

// A refusal carrying an already rendered text.
Error invalid(std::string message);

// A refusal rendered now, in the current language.
Error invalid(const orv_i18n::Msg& msg);
Error invalid_key(std::string_view key);

}  // namespace orv_store::error
