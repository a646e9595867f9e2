/*
 * Brings the answer to a file conflict prompt into a fixed set of forms before handing it to the
 * waiting prompt. An answer is either a plain word or an object with a choice, each with its own
 * word list, and whatever fits neither becomes "cancel". So malformed input ends in a cancel and
 * not in an overwrite.
 */
#include "orv_api/sftp/conflicts.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "orv_api/sftp/service.hpp"

namespace orv_api::sftp {
namespace {

constexpr std::array<std::string_view, 7> kPlainChoices{"skip",      "skipAll",      "rename", "renameAll",
                                                         "overwrite", "overwriteAll", "cancel"};
// The lists are not interchangeable: "skipAll" inside an object and "newer" as a plain word both
// turn into "cancel". Objects say "for the rest" through applyToRest instead.
constexpr std::array<std::string_view, 7> kObjectChoices{"skip",   "newer",     "backup",   "rename",
                                                          "cancel", "overwrite", "different"};

bool among(std::string_view word, const auto& words) { return std::ranges::find(words, word) != words.end(); }

// Code units of the UTF-16 form of valid UTF-8: one per character, two for
// those outside the basic plane (four-byte sequences).
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  // The bytes must be unsigned for the comparison with 0xF0 to hold. "é" is C3 A9: C3 adds 1 and
  // A9 is skipped. F0 9F 98 80 adds 2 for its first byte alone.
  for (unsigned char byte : text) {
    if ((byte & 0xC0) == 0x80) continue;
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool usable_name(const Json& name) {
  return name.is_string() && utf16_units(name.get_ref<const std::string&>()) <= kMaxNewNameUnits;
}

}  // namespace

Json normalize_answer(const Json& answer, const Json& new_name) {
  if (answer.is_string()) {
    const auto& choice = answer.get_ref<const std::string&>();
    if (!among(choice, kPlainChoices)) return "cancel";
    // A rename with an unusable name is not refused: it falls through to the bare word, without a
    // name.
    if ((choice == "rename" || choice == "renameAll") && usable_name(new_name)) {
      Json out = Json::object();
      out["answer"] = choice;
      out["newName"] = new_name;
      return out;
    }
    return choice;
  }
  if (answer.is_object()) {
    auto choice = answer.find("choice");
    if (choice == answer.end() || !choice->is_string() ||
        !among(choice->get_ref<const std::string&>(), kObjectChoices))
      return "cancel";
    Json out = Json::object();
    out["choice"] = *choice;
    auto rest = answer.find("applyToRest");
    // The member is present in every object reply and true for a JSON true alone; 1 or "true"
    // gives false.
    out["applyToRest"] = rest != answer.end() && rest->is_boolean() && rest->get<bool>();
    if (auto name = answer.find("newName"); name != answer.end() && usable_name(*name)) out["newName"] = *name;
    return out;
  }
  return "cancel";
}

Reply Inner::transfers_conflict_answer(const Args& args) {
  const Json& id = args.at(0);
  Json value = normalize_answer(args.at(1), args.at(2));
  // An id that is not text is dropped silently, and the reply is null either way.
  if (id.is_string()) core->prompts.answer(id.get_ref<const std::string&>(), std::move(value));
  return Json(nullptr);
}

}  // namespace orv_api::sftp
