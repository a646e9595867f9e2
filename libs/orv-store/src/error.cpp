/*
 * Builds and reads store errors, each holding either a foundation error or an Invalid with its
 * text and, if it came from one, its message.
 */
#include "orv_store/error.hpp"

namespace orv_store::error {

// Empty for foundation errors and for those made from plain text.
std::string_view Error::key() const {
  const Invalid* i = invalid();
  return i && i->msg ? std::string_view(i->msg->key()) : std::string_view();
}

std::string Error::display() const {
  if (const auto* f = foundation()) return f->display();
  return std::get<Invalid>(v_).message;
}

Error invalid(std::string message) { return Error(Invalid{std::move(message), std::nullopt}); }

Error invalid(const orv_i18n::Msg& msg) {
  // The text is rendered now, so a later language change does not alter it.
  return Error(Invalid{msg.render_in(orv_i18n::language()), msg});
}

Error invalid_key(std::string_view key) { return invalid(orv_i18n::Msg(key)); }

}  // namespace orv_store::error
