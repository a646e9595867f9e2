/*
 * Works on JSON records at the level of members and numbers: it removes a member, tells apart the
 * ways a JSON number can be held, and writes doubles back as JSON. order_json reads a record's
 * "order" and hands integral values to whole_number_json, so both saturate alike. The readers
 * accept a null pointer, which lets the result of member() be passed on unchecked.
 */
#include "record.hpp"

#include <cstdint>
#include <limits>

#include "orv_store/jsx.hpp"

namespace orv_store::record {

bool swap_remove(Json& obj, std::string_view key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  const auto n = obj.size();
  const auto pos = static_cast<std::size_t>(std::distance(obj.begin(), it));
  if (pos + 1 == n) {
    obj.erase(it);
    return true;
  }
  // ordered_map keeps const keys, so the object is rebuilt with the last
  // member taking the removed member's place.
  Json out = Json::object();
  // Removing b from {a, b, c, d} gives {a, d, c}.
  std::size_t i = 0;
  auto last = std::prev(obj.end());
  for (auto cur = obj.begin(); cur != obj.end(); ++cur, ++i) {
    // The last member is never visited, because its value has already been moved into the gap.
    if (i + 1 == n) break;
    if (i == pos) {
      out[last.key()] = std::move(last.value());
    } else {
      out[cur.key()] = std::move(cur.value());
    }
  }
  obj = std::move(out);
  return true;
}

std::optional<double> whole(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and
  // reading those above 2^63-1 as signed would turn them negative.
  if (v->is_number_unsigned()) return static_cast<double>(v->get<std::uint64_t>());
  if (v->is_number_integer()) return static_cast<double>(v->get<std::int64_t>());
  const double d = v->get<double>();
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  return d;
}

std::optional<std::uint64_t> integer_form(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // Values built in code are signed even when non-negative.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  return std::nullopt;
}

Json whole_number_json(double d) {
  // 2^63 is exact as a double while the largest int64 is not, so the comparison has no rounding
  // error.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (d >= kTwo63) {
    return Json(std::numeric_limits<std::int64_t>::max());
  }
  if (d < -kTwo63) {
    return Json(std::numeric_limits<std::int64_t>::min());
  }
  if (d >= 0) {
    return Json(static_cast<std::uint64_t>(d));
  }
  return Json(static_cast<std::int64_t>(d));
}

Json order_json(const Json& rec) {
  const double v = jsx::to_number(member(rec, "order"));
  if (std::isnan(v) || v == 0) return Json(std::uint64_t{0});
  if (!std::isfinite(v)) return Json(nullptr);
  if (std::trunc(v) == v) return whole_number_json(v);
  return Json(v);
}

}  // namespace orv_store::record
