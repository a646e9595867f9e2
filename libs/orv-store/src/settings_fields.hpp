// Field tables of the settings records: one row per JSON key, in writing
// order, from which the writer, the reader and the equality of a record are
// derived, so that the three can never disagree on a key.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "orv_core/json.hpp"
#include "orv_store/settings_records.hpp"

namespace orv_store::settings::fields {

// One row of a table. The type of the member pointer selects the conversion in read_value, write
// and equal_value, so a row needs no code of its own.
template <class R>
struct Field {
  std::string_view key;
  // A record member of another type needs an alternative here and a branch in read_value that
  // accepts it; the last branch there takes the type for an unsigned integer.
  std::variant<bool R::*, std::string R::*, std::uint8_t R::*, std::uint16_t R::*,
               std::uint32_t R::*, double R::*, std::optional<std::uint32_t> R::*,
               std::optional<bool> R::*, Json R::*>
      member;
  // A reader fails when the key is missing; otherwise it keeps the value of a
  // default-constructed record (optional fields stay absent).
  bool required = true;
  // The writer leaves out an empty text.
  bool omit_empty = false;
};

// Lets the templates below choose at compile time between a plain member and one that may be
// absent.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The unsigned integer when `v` is an integer number from 0 to the largest T.
template <class T>
std::optional<T> read_uint(const Json& v) {
  // The value is held in 64 bits until the range check, so 70000 for a 16-bit member is refused
  // instead of wrapping to 4464.
  std::uint64_t n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<std::uint64_t>();
  } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(v.get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  if (n > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(n);
}

// Assigns out only on success; a value of the wrong type returns false and leaves it as it was.
// Nothing is clamped or converted from text.
template <class T>
bool read_value(const Json& v, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
  } else if constexpr (std::is_same_v<T, double>) {
    auto d = orv_core::json::as_double(v);
    if (!d) return false;
    out = *d;
  } else if constexpr (std::is_same_v<T, Json>) {
    out = v;
  } else if constexpr (IsOptional<T>::value) {
    // A null reads as absent. Since write leaves absent members out, the key is gone after the
    // next write.
    if (v.is_null()) {
      out.reset();
      return true;
    }
    typename T::value_type inner{};
    if (!read_value(v, inner)) return false;
    out = inner;
  } else {
    auto n = read_uint<T>(v);
    if (!n) return false;
    out = *n;
  }
  return true;
}

template <class T>
bool equal_value(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, Json>) {
    return orv_core::json::same(a, b);
  } else {
    return a == b;  // doubles: 0 equals -0, NaN equals nothing
  }
}

// Keys follow the order of the table, so moving a row changes the written order.
template <class R, std::size_t N>
Json write(const R& r, const std::array<Field<R>, N>& table) {
  Json out = Json::object();
  for (const auto& f : table) {
    std::visit(
        [&](auto m) {
          const auto& v = r.*m;
          using T = std::remove_cvref_t<decltype(v)>;
          if constexpr (IsOptional<T>::value) {
            // An absent optional is omitted rather than written as null.
            if (v) out[std::string(f.key)] = *v;
          } else if constexpr (std::is_same_v<T, std::string>) {
            if (!(f.omit_empty && v.empty())) out[std::string(f.key)] = v;
          } else {
            out[std::string(f.key)] = v;
          }
        },
        f.member);
  }
  // Extras come last and would overwrite a table key of the same name. read keeps the two apart by
  // putting only keys without a row into extras.
  for (auto it = r.extras.begin(); it != r.extras.end(); ++it) out[it.key()] = it.value();
  return out;
}

// Strict, all or nothing: the first bad value or missing required key fails the whole record.
// Unknown keys are no error and are kept in extras, so that write gives them back.
template <class R, std::size_t N>
std::expected<R, ReadError> read(const Json& value, const std::array<Field<R>, N>& table,
                                 std::string_view name) {
  if (!value.is_object()) {
    return std::unexpected(ReadError{"invalid type: expected " + std::string(name)});
  }
  // Starts from the default-constructed record, which is where the values of keys that are not
  // required come from.
  R r;
  std::array<bool, N> seen{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    std::size_t i = 0;
    while (i < N && table[i].key != it.key()) ++i;
    if (i == N) {
      r.extras[it.key()] = it.value();
      continue;
    }
    seen[i] = true;
    const bool ok =
        std::visit([&](auto m) { return read_value(it.value(), r.*m); }, table[i].member);
    if (!ok) {
      return std::unexpected(
          ReadError{"invalid value of `" + it.key() + "` in " + std::string(name)});
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    // A std::optional member counts as optional by its type, even in a row that leaves required at
    // true.
    const bool optional =
        std::visit([](auto m) { return IsOptional<std::remove_cvref_t<decltype(R{}.*m)>>::value; },
                   table[i].member);
    if (!seen[i] && table[i].required && !optional) {
      return std::unexpected(
          ReadError{"missing field `" + std::string(table[i].key) + "` in " + std::string(name)});
    }
  }
  return r;
}

// Compares the members that have a row, then the extras. A member without a row goes unnoticed
// here and must be compared by the caller, as VaultSettings does with auto_lock.
template <class R, std::size_t N>
bool equal(const R& a, const R& b, const std::array<Field<R>, N>& table) {
  for (const auto& f : table) {
    const bool same = std::visit([&](auto m) { return equal_value(a.*m, b.*m); }, f.member);
    if (!same) return false;
  }
  return orv_core::json::same(a.extras, b.extras);
}

}  // namespace orv_store::settings::fields
