// Reading a request's positional arguments with uniform, localised argument
// errors, writing typed results back as JSON, and the Korean form of a
// user-facing text for the audit log.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/error.hpp"
#include "orv_core/json.hpp"

namespace orv_api {

using Reply = std::expected<Json, ApiError>;

// Borrows the channel name and the argument list for one request. Positions
// count from 0; messages count from 1. A position past the end reads as null.
class Args {
 public:
  Args(std::string_view channel, std::span<const Json> values)
      : channel_(channel), values_(values) {}

  std::string_view channel() const { return channel_; }
  std::span<const Json> values() const { return values_; }
  std::size_t size() const { return values_.size(); }
  const Json& at(std::size_t i) const;

  std::expected<std::string_view, ApiError> string(std::size_t i) const;
  // A string, or nothing for null and a missing position.
  std::expected<std::optional<std::string_view>, ApiError> opt_string(std::size_t i) const;
  // Any JSON number, as a double.
  std::expected<double, ApiError> number(std::size_t i) const;
  std::expected<const Json*, ApiError> object(std::size_t i) const;
  // An array of strings only; the error names the argument, not the element.
  std::expected<std::vector<std::string>, ApiError> strings(std::size_t i) const;

  // The "bad_args" error for position i: "be.api.args.badArg" with n = i + 1
  // and the already rendered expected-type text.
  ApiError bad(std::size_t i, std::string_view want) const;

 private:
  ApiError bad_key(std::size_t i, std::string_view want_key) const;

  std::string_view channel_;
  std::span<const Json> values_;
};

namespace detail {
// A result type's own JSON form.
template <class T>
Json json_of(const T& value) {
  if constexpr (requires { value.to_json(); }) {
    return Json(value.to_json());
  } else if constexpr (requires { value.serialize(); }) {
    return Json(value.serialize());
  } else if constexpr (requires { value.json(); }) {
    return Json(value.json());
  } else {
    return Json(value);
  }
}
}  // namespace detail

// A typed result (or a list of them) as JSON in its own form; a conversion
// that throws becomes the `failed` error of the writer's text.
template <class T>
Reply to_json(const T& value) {
  try {
    return detail::json_of(value);
  } catch (const std::exception& e) {
    return std::unexpected(failed(std::string(e.what())));
  }
}

template <class T>
Reply to_json(const std::vector<T>& list) {
  try {
    Json out = Json::array();
    for (const T& item : list) out.push_back(detail::json_of(item));
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(failed(std::string(e.what())));
  }
}

// The Korean rendering of `text` when it is the rendering of a "be." message
// in some language; otherwise `text` unchanged.
std::string audit_ko(std::string_view text);

}  // namespace orv_api
