/*
 * Classifies and words the errors held in one variant, builds I/O errors from system codes, and
 * picks a licence text by language tag.
 */
#include "orv_core/error.hpp"

#include <utility>

namespace orv_core::error {

bool Error::is_not_found() const {
  // get_if yields null for the other alternatives, so a JSON or user data folder error is never
  // "not found".
  const auto* io = std::get_if<Io>(&v_);
  return io != nullptr && io->code == std::errc::no_such_file_or_directory;
}

std::string Error::display() const {
  struct Visitor {
    std::string operator()(const Io& e) const { return e.path.string() + ": " + e.code.message(); }
    std::string operator()(const Json& e) const {
      return e.path.string() + ": invalid JSON: " + e.message;
    }
    std::string operator()(const UserDataDir& e) const {
      return "cannot determine the user data folder: " + e.text;
    }
  };
  return std::visit(Visitor{}, v_);
}

std::function<Error(std::error_code)> io(std::filesystem::path path) {
  // The closure owns the path and copies it into each error, so it can be called repeatedly.
  return [path = std::move(path)](std::error_code code) { return Error(Io{path, code}); };
}

std::error_code from_errno(int err) { return {err, std::system_category()}; }

}  // namespace orv_core::error

namespace orv_core {

std::string_view eula_file_name(std::string_view language_tag) {
  // "ko-KR" and "ko_KR" match, while "kor" falls to English.
  const bool korean = language_tag == "ko" || language_tag.starts_with("ko-") ||
                      language_tag.starts_with("ko_");
  return korean ? "EULA.ko.txt" : "EULA.en.txt";
}

}  // namespace orv_core
