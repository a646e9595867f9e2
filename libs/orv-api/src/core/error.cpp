/*
 * Builds ApiError values from messages, bad arguments and the error types of lower layers, and
 * renders them as JSON or debug text. The failed overloads reduce each source to its message text,
 * so callers can convert without knowing the layer. A locked vault is the exception: it also gets
 * a detail that errcode can map to a code.
 */
#include "orv_api/error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orv_core/jsjson.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/error.hpp"
#include "orv_vault/error.hpp"

namespace orv_api {

namespace {

std::string js_quoted(std::string_view text) {
  std::string out;
  orv_core::jsjson::write_str(out, text);
  return out;
}

// show runs just for a set value: methods 1 and 2 print as Some([1, 2]), an unset field as None.
template <class T, class F>
std::string opt_debug(const std::optional<T>& value, F show) {
  return value ? fmt::format("Some({})", show(*value)) : std::string("None");
}

}  // namespace

ApiError ApiError::failed(std::string message) {
  ApiError e;
  e.message = std::move(message);
  return e;
}

ApiError ApiError::failed_detail(std::string_view detail, std::string message) {
  ApiError e = failed(std::move(message));
  e.detail = detail;
  return e;
}

// The detail argument goes into the translated message; the detail field of the error is not set
// here, so errcode::complete gets no key from it.
ApiError ApiError::bad_args(std::string_view channel, std::string_view detail) {
  ApiError e;
  e.code = "bad_args";
  e.message =
      orv_i18n::Msg("be.api.error.badArgs").arg("channel", channel).arg("detail", detail).render();
  return e;
}

ApiError ApiError::bad_args(std::string_view channel, const orv_core::json::ParseError& error) {
  return bad_args(channel, error.message);
}

ApiError ApiError::not_implemented(std::string_view channel) {
  ApiError e;
  e.code = "not_implemented";
  e.message = orv_i18n::Msg("be.api.error.notImplemented").arg("channel", channel).render();
  return e;
}

// code and message are written in every case; unset optional fields are left out rather than
// written as null, so a reader must test for the key.
Json ApiError::to_json() const {
  Json out = Json::object();
  out["code"] = std::string(code);
  out["message"] = message;
  if (methods) {
    Json list = Json::array();
    for (std::uint8_t m : *methods) list.push_back(m);
    out["methods"] = std::move(list);
  }
  if (detail) out["detail"] = std::string(*detail);
  if (message_key) out["messageKey"] = std::string(*message_key);
  if (params) out["params"] = *params;
  if (error_code) out["errorCode"] = std::string(*error_code);
  return out;
}

std::string ApiError::debug() const {
  auto text = [](std::string_view s) { return js_quoted(s); };
  auto list = [](const std::vector<std::uint8_t>& v) {
    return fmt::format("[{}]", fmt::join(v, ", "));
  };
  auto json = [](const Json& j) { return orv_core::jsjson::to_js_compact(j); };
  return fmt::format(
      "ApiError {{ code: {}, message: {}, methods: {}, detail: {}, message_key: {}, params: {}, "
      "error_code: {} }}",
      js_quoted(code), js_quoted(message), opt_debug(methods, list), opt_debug(detail, text),
      opt_debug(message_key, text), opt_debug(params, json), opt_debug(error_code, text));
}

// Carries over the message alone: code, detail, methods and the other fields of the source are
// dropped. A vault_locked detail is lost if the error passes through here.
ApiError failed(ApiError source) { return ApiError::failed(std::move(source.message)); }

ApiError failed(std::string text) { return ApiError::failed(std::move(text)); }

ApiError failed(const orv_core::json::ParseError& error) { return ApiError::failed(error.message); }

ApiError failed(const orv_core::error::Error& error) { return ApiError::failed(error.display()); }

ApiError failed(const orv_store::error::Error& error) { return ApiError::failed(error.display()); }

ApiError failed(const orv_vault::error::VaultError& error) {
  using Kind = orv_vault::error::Kind;
  ApiError e = ApiError::failed(error.display());
  // Both kinds share the detail vault_locked, which errcode::complete turns into VAULT-9001.
  if (error.kind() == Kind::Locked || error.kind() == Kind::MasterRequired) e.detail = "vault_locked";
  return e;
}

ApiError failed(std::error_code error) { return ApiError::failed(orv_i18n::param_text(error)); }

}  // namespace orv_api
