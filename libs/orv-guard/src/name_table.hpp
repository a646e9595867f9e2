// A fixed set of names, each with a value, laid out when compiled and looked
// up by a hash of the word: for tables asked of nearly every program word,
// where a search through the list would compare the word with each name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace orv_guard::detail {

template <class Value, std::size_t Slots>
class NameTable {
  static_assert(Slots != 0 && (Slots & (Slots - 1)) == 0, "the slots are a power of two");

 public:
  struct Entry {
    std::string_view name;
    Value value{};
  };

  // At most half full, so nearly every miss ends on the first empty slot.
  consteval NameTable(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) add(e);
  }

  // Every name of a list also read as a list, each with `value`.
  template <std::size_t N>
  consteval NameTable(const std::array<std::string_view, N>& names, Value value) {
    for (const std::string_view name : names) add({name, value});
  }

  // An empty table, filled by add() when compiled: one made of the names of
  // others.
  consteval NameTable() {}

  // Lists `e`; a table more than half full, or a name listed twice, is refused.
  consteval void add(const Entry& e) {
    if (e.name.empty()) throw "a name is empty";
    if (++listed_ * 2 > Slots) throw "the table has too few slots";
    std::size_t k = hash(e.name) & (Slots - 1);
    while (!slots_[k].name.empty()) {
      if (slots_[k].name == e.name) throw "a name is listed twice";
      k = (k + 1) & (Slots - 1);
    }
    slots_[k] = e;
  }

  // `each` of every listed entry, in no order: to lay one table's names into
  // another when compiled.
  template <class Each>
  consteval void for_each(Each each) const {
    for (const Entry& e : slots_) {
      if (!e.name.empty()) each(e);
    }
  }

  // The value listed for `word`, or nothing when it is not listed.
  constexpr std::optional<Value> find(std::string_view word) const {
    for (std::size_t k = hash(word) & (Slots - 1);; k = (k + 1) & (Slots - 1)) {
      const Entry& e = slots_[k];
      if (e.name.empty()) return std::nullopt;
      if (same(e.name, word)) return e.value;
    }
  }

  constexpr bool contains(std::string_view word) const { return find(word).has_value(); }

 private:
  // Of the length and the first, second and last bytes: a name's few bytes
  // cost less to hash so than one by one, and a collision costs a probe.
  static constexpr std::size_t hash(std::string_view word) {
    if (word.empty()) return 0;
    const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(word[k])); };
    const std::uint32_t h = (static_cast<std::uint32_t>(word.size()) << 24 | byte(0) << 16 |
                             byte(word.size() > 1 ? 1 : 0) << 8 | byte(word.size() - 1)) *
                            2654435761u;
    return h >> 16;
  }

  // Compared in place: names are a few bytes, for which a library call
  // costs more than the loop.
  static constexpr bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (a[k] != b[k]) return false;
    }
    return true;
  }

  std::array<Entry, Slots> slots_{};
  std::size_t listed_ = 0;
};

}  // namespace orv_guard::detail
