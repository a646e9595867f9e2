/*
 * Builds the errors of the apply steps, with the stage name as the error's kind, and tells refused
 * access from other system errors.
 */
#include "orv_update/apply/error.hpp"

#include "orv_i18n/message.hpp"

namespace orv_update::apply {

UpdateError plain(std::string_view stage, std::string_view key) {
  return UpdateError{orv_i18n::Msg(key).render(), std::string(stage)};
}

UpdateError io_err(std::string_view stage, std::string_view key, const std::error_code& ec) {
  return UpdateError{orv_i18n::Msg(key).render() + ": " + ec.message(), std::string(stage)};
}

// A read-only file system counts as a refusal too.
bool is_denied(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

}  // namespace orv_update::apply
