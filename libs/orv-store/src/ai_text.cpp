/*
 * Turns stored numbers into non-negative JSON integers, either refusing fractions or cutting them
 * off.
 */
#include "ai_text.hpp"

#include <cmath>

#include "record.hpp"

namespace orv_store::ai_text {

std::optional<Json> whole_in(const Json* value, double lo, double hi) {
  const auto w = record::whole(value);
  if (!w || *w < lo || *w > hi) return std::nullopt;
  return record::whole_number_json(*w);
}

std::optional<Json> integer_part(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  // Integers go first, because the double path below would round large ones, beyond 2^53.
  if (auto n = record::integer_form(value)) return Json(*n);
  if (value->is_number_integer()) return std::nullopt;  // negative
  const double d = value->get<double>();
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  // 2.9 gives 2.
  return record::whole_number_json(std::trunc(d));
}

}  // namespace orv_store::ai_text
