// Messages of the back end: a catalogue key plus named arguments, rendered in
// Korean or English from the compiled-in catalogues. Rendering never fails: a
// missing key shows the key, a missing argument its placeholder, a malformed
// construct its literal text.
//
//   orv_i18n::Msg("be.api.diag.exportFailed").arg("error", e.display()).render()
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orv_i18n {

// ---- Languages -------------------------------------------------------------

// The language codes in list order: "ko", "en", "qps".
std::vector<std::string_view> languages();

// The current language; "ko" until set_language is called.
std::string_view language();

// A listed code (byte-exact) becomes current; any other code selects "en".
void set_language(std::string_view code);

// "ko" when the current language is "ko", else "en".
std::string_view stored_language();

// ---- Argument display texts --------------------------------------------------

// A path's text; invalid UTF-8 is replaced by U+FFFD.
std::string param_text(const std::filesystem::path& path);

// The system's message for an OS error followed by " (os error N)"; errors of
// other categories give their own description.
std::string param_text(const std::error_code& code);

// The short English description of an error kind ("entity not found",
// "permission denied", ...).
std::string param_text(std::errc kind);

namespace detail {
template <class T>
concept HasDisplay = requires(const T& v) {
  { v.display() } -> std::convertible_to<std::string>;
};
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                  !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;
}  // namespace detail

// The display text of any value a caller passes as an argument: texts as they
// are, integers in plain decimal, errors with a display() member by it, other
// exceptions by what(), anything else fmt can format by fmt.
template <class T>
std::string param_text(const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (detail::Integer<U>) {
    return fmt::format("{}", value);
  } else if constexpr (detail::HasDisplay<U>) {
    return std::string(value.display());
  } else if constexpr (std::derived_from<U, std::exception>) {
    return std::string(value.what());
  } else {
    return fmt::format("{}", value);
  }
}

// ---- Messages ----------------------------------------------------------------

class Msg {
 public:
  using Arg = std::pair<std::string, std::string>;  // name, display text

  explicit Msg(std::string_view key) : key_(key) {}

  const std::string& key() const { return key_; }
  // In order of first setting; names are unique.
  const std::vector<Arg>& args() const { return args_; }

  // Sets `name` to the display text of `value`: an existing argument of that
  // name keeps its position and takes the new text.
  template <class T>
  Msg& arg(std::string_view name, const T& value) & {
    set_text(name, param_text(value));
    return *this;
  }
  template <class T>
  Msg&& arg(std::string_view name, const T& value) && {
    set_text(name, param_text(value));
    return std::move(*this);
  }

  // Stores an already computed display text.
  void set_text(std::string_view name, std::string text);

  // Rendered in the current language.
  std::string render() const;
  // Rendered in `code`; the text is looked up along the language's fallback
  // chain and formatted by the rules of the language it was found in.
  std::string render_in(std::string_view code) const;

  // Whether `text` is this message in any language, whatever the arguments
  // named in `names` were. Anchored: the text must begin as the message does.
  bool recognizes(std::string_view text, const std::vector<std::string_view>& names = {},
                  bool anchored = false) const;

 private:
  std::string key_;
  std::vector<Arg> args_;
};

}  // namespace orv_i18n

namespace orv_i18n::message {

using ArgMap = std::unordered_map<std::string, std::string>;

// Renders a message text with the given argument texts; `language` decides the
// plural categories. Never fails.
std::string format(std::string_view text, const ArgMap& args, std::string_view language);

// The ECMAScript Number-to-String text of a number, never in exponent form.
std::string js_string(double number);

// The ECMAScript white-space set (also used by the Korean particle rules).
bool is_js_space(char32_t c);

}  // namespace orv_i18n::message
