// The foundation's file error: every failure names the path concerned.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace orv_core::error {

struct Io {
  std::filesystem::path path;
  std::error_code code;
};

struct Json {
  std::filesystem::path path;
  std::string message;
};

struct UserDataDir {
  std::string text;
};

class Error {
 public:
  using Variant = std::variant<Io, Json, UserDataDir>;

  Error(Io e) : v_(std::move(e)) {}
  Error(Json e) : v_(std::move(e)) {}
  Error(UserDataDir e) : v_(std::move(e)) {}

  const Variant& variant() const { return v_; }
  bool is_not_found() const;

  // "<path>: <os message>", "<path>: invalid JSON: <message>" or
  // "cannot determine the user data folder: <text>".
  std::string display() const;

 private:
  Variant v_;
};

// A converter from an OS error to Error::Io naming `path`.
std::function<Error(std::error_code)> io(std::filesystem::path path);

// The errno value as an error_code in the system category.
std::error_code from_errno(int err);

}  // namespace orv_core::error

namespace orv_core {

// "EULA.ko.txt" for "ko", "ko-*", "ko_*" (case-sensitive), else "EULA.en.txt".
std::string_view eula_file_name(std::string_view language_tag);

}  // namespace orv_core
