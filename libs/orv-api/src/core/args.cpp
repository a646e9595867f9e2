/*
 * Reads the positional arguments of a request as checked types. The typed readers fetch their
 * value through at(), test its JSON type, and return either the value or an error built by
 * bad_key() and bad(). Views and object pointers they return point into the stored arguments, so
 * they must not outlive them.
 */
#include "orv_api/args.hpp"

#include "orv_i18n/message.hpp"
#include "orv_i18n/twin.hpp"

namespace orv_api {

namespace {
// Gives at() something to refer to past the end, so a missing argument reads exactly like an
// explicit null.
const Json kNull = nullptr;
}  // namespace

const Json& Args::at(std::size_t i) const { return i < values_.size() ? values_[i] : kNull; }

ApiError Args::bad(std::size_t i, std::string_view want) const {
  // Positions count from 0 in code but from 1 in the message: i = 0 is reported as n = 1.
  const std::string detail = orv_i18n::Msg("be.api.args.badArg").arg("n", i + 1).arg("want", want).render();
  return ApiError::bad_args(channel_, detail);
}

ApiError Args::bad_key(std::size_t i, std::string_view want_key) const {
  return bad(i, orv_i18n::Msg(want_key).render());
}

std::expected<std::string_view, ApiError> Args::string(std::size_t i) const {
  const Json& v = at(i);
  if (!v.is_string()) return std::unexpected(bad_key(i, "be.api.args.string"));
  return std::string_view(v.get_ref<const std::string&>());
}

std::expected<std::optional<std::string_view>, ApiError> Args::opt_string(std::size_t i) const {
  const Json& v = at(i);
  if (v.is_null()) return std::optional<std::string_view>();
  if (!v.is_string()) return std::unexpected(bad_key(i, "be.api.args.stringOrNull"));
  return std::optional<std::string_view>(v.get_ref<const std::string&>());
}

std::expected<double, ApiError> Args::number(std::size_t i) const {
  const Json& v = at(i);
  if (!v.is_number()) return std::unexpected(bad_key(i, "be.api.args.number"));
  return v.get<double>();
}

std::expected<const Json*, ApiError> Args::object(std::size_t i) const {
  const Json& v = at(i);
  if (!v.is_object()) return std::unexpected(bad_key(i, "be.api.args.object"));
  return &v;
}

std::expected<std::vector<std::string>, ApiError> Args::strings(std::size_t i) const {
  const Json& v = at(i);
  if (!v.is_array()) return std::unexpected(bad_key(i, "be.api.args.stringArray"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    // One item that is not a string rejects the whole array; no partial list is returned.
    if (!item.is_string()) return std::unexpected(bad_key(i, "be.api.args.stringArray"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string audit_ko(std::string_view text) {
  // Text that cannot be rendered again in "ko" is returned unchanged.
  if (auto ko = orv_i18n::twin::rerender_in(text, "ko", "be.")) return std::move(*ko);
  return std::string(text);
}

}  // namespace orv_api
