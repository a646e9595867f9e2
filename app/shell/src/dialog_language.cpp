#include "varnhelm_shell/dialog_language.hpp"

#include <clocale>
#include <array>
#include <span>

namespace varnhelm::shell {
namespace {

// The thread's switch: the locale made for the dialogs, the one it replaced,
// and how many holders share it.
struct Switch {
  locale_t made = nullptr;
  locale_t before = nullptr;
  int holders = 0;
};
thread_local Switch current;

// Korean needs an installed Korean locale; English is the words GTK is written
// in, which the "C" locale gives whatever LANGUAGE says.
constexpr std::array<const char*, 3> kKorean{"ko_KR.UTF-8", "ko_KR.utf8", "ko_KR"};
constexpr std::array<const char*, 1> kEnglish{"C"};

locale_t messages_locale(std::string_view language) {
  const std::span<const char* const> names =
      language == "ko" ? std::span<const char* const>(kKorean) : std::span<const char* const>(kEnglish);
  for (const char* name : names) {
    // Every other category stays the thread's own, so texts keep their encoding.
    locale_t base = duplocale(uselocale(nullptr));
    if (base == nullptr) return nullptr;
    if (locale_t made = newlocale(LC_MESSAGES_MASK, name, base)) return made;
    freelocale(base);
  }
  return nullptr;
}

}  // namespace

DialogLanguage::DialogLanguage(std::string_view language) {
  if (current.holders == 0) {
    current.made = messages_locale(language);
    if (current.made == nullptr) return;
    current.before = uselocale(current.made);
  }
  current.holders += 1;
  active_ = true;
}

DialogLanguage::~DialogLanguage() {
  if (!active_ || --current.holders > 0) return;
  uselocale(current.before);
  freelocale(current.made);
  current = Switch{};
}

}  // namespace varnhelm::shell
