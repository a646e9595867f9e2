#include <cstring>

#include "orv_i18n/catalogue.hpp"
#include "orv_i18n/message.hpp"
#include "utf.hpp"

namespace orv_i18n {

std::string param_text(const std::filesystem::path& path) { return utf::sanitize(path.native()); }

std::string param_text(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return fmt::format("{} (os error {})", code.message(), code.value());
  }
  return code.message();
}

std::string param_text(std::errc kind) {
  switch (kind) {
    case std::errc::no_such_file_or_directory: return "entity not found";
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted: return "permission denied";
    case std::errc::connection_refused: return "connection refused";
    case std::errc::connection_reset: return "connection reset";
    case std::errc::host_unreachable: return "host unreachable";
    case std::errc::network_unreachable: return "network unreachable";
    case std::errc::connection_aborted: return "connection aborted";
    case std::errc::not_connected: return "not connected";
    case std::errc::address_in_use: return "address in use";
    case std::errc::address_not_available: return "address not available";
    case std::errc::network_down: return "network down";
    case std::errc::broken_pipe: return "broken pipe";
    case std::errc::file_exists: return "entity already exists";
    case std::errc::operation_would_block: return "operation would block";
    case std::errc::not_a_directory: return "not a directory";
    case std::errc::is_a_directory: return "is a directory";
    case std::errc::directory_not_empty: return "directory not empty";
    case std::errc::read_only_file_system: return "read-only filesystem or storage medium";
    case std::errc::invalid_argument: return "invalid input parameter";
    case std::errc::timed_out: return "timed out";
    case std::errc::no_space_on_device: return "no storage space";
    case std::errc::invalid_seek: return "seek on unseekable file";
    case std::errc::file_too_large: return "file too large";
    case std::errc::device_or_resource_busy: return "resource busy";
    case std::errc::text_file_busy: return "executable file busy";
    case std::errc::resource_deadlock_would_occur: return "deadlock";
    case std::errc::cross_device_link: return "cross-device link or rename";
    case std::errc::too_many_links: return "too many links";
    case std::errc::filename_too_long: return "invalid filename";
    case std::errc::argument_list_too_long: return "argument list too long";
    case std::errc::interrupted: return "operation interrupted";
    case std::errc::not_supported: return "unsupported";
    case std::errc::not_enough_memory: return "out of memory";
    default: return std::make_error_code(kind).message();
  }
}

void Msg::set_text(std::string_view name, std::string text) {
  for (auto& [n, t] : args_) {
    if (n == name) {
      t = std::move(text);
      return;
    }
  }
  args_.emplace_back(std::string(name), std::move(text));
}

std::string Msg::render() const { return render_in(language()); }

std::string Msg::render_in(std::string_view code) const {
  return orv_i18n::render_in(registry(), *this, code);
}

}  // namespace orv_i18n
