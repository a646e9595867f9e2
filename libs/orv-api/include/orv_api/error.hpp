// The one failure value every channel answers to the front end, its JSON form,
// its constructors and the conversions of the program's other error types.
// Messages are rendered when the error is made, in the current language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orv_core/error.hpp"
#include "orv_core/json.hpp"

namespace orv_store::error {
class Error;
}
namespace orv_vault::error {
class VaultError;
}

namespace orv_api {

using orv_core::Json;

// Fields in the order of their JSON members. The string_view fields refer to
// program literals (failure words, catalogue keys, public codes), never to
// temporary text.
struct ApiError {
  std::string_view code = "failed";
  std::string message;
  std::optional<std::vector<std::uint8_t>> methods;
  std::optional<std::string_view> detail;
  std::optional<std::string_view> message_key;
  std::optional<Json> params;  // an object
  std::optional<std::string_view> error_code;

  // code "failed" with the text as it is.
  static ApiError failed(std::string message);
  static ApiError failed_detail(std::string_view detail, std::string message);
  // code "bad_args": "be.api.error.badArgs" with `channel` and `detail`.
  static ApiError bad_args(std::string_view channel, std::string_view detail);
  static ApiError bad_args(std::string_view channel, const orv_core::json::ParseError& error);
  // code "not_implemented": "be.api.error.notImplemented" with `channel`.
  static ApiError not_implemented(std::string_view channel);

  // {"code", "message", "methods"?, "detail"?, "messageKey"?, "params"?,
  // "errorCode"?}: absent fields are left out.
  Json to_json() const;
  const std::string& display() const { return message; }
  // ApiError { code: "...", message: "...", ... } with every field.
  std::string debug() const;
};

// The `failed` family: code "failed" and the source's display text, nothing
// else kept (a source ApiError loses its detail and codes).
ApiError failed(ApiError source);
ApiError failed(std::string text);
ApiError failed(const orv_core::json::ParseError& error);
ApiError failed(const orv_core::error::Error& error);
ApiError failed(const orv_store::error::Error& error);
// Detail "vault_locked" for a locked vault or a missing master password.
ApiError failed(const orv_vault::error::VaultError& error);
// The operating system's text of an I/O error.
ApiError failed(std::error_code error);

}  // namespace orv_api
