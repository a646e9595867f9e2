// The interface languages the back end knows, whether a stored `ui.language`
// is acceptable, and which language a setting means on this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_store::settings {

// The codes of the compiled-in language list, in its order ("ko", "en",
// "qps"); "ko", "en" when the list cannot be read. Read on every call.
std::vector<std::string> known_languages();

// The text itself when it is "system" or a known code (exact), else "en".
std::string valid_language(std::string_view setting);

// The language of a missing `ui.language`.
std::string default_language();

// The code a setting stands for. "system" follows the operating system's
// locale name (Korean when it is "ko", "ko-..." or "ko_..." in any case,
// English otherwise or without one); any other setting is valid_language().
std::string resolve_language(std::string_view setting, std::optional<std::string_view> os_locale);

}  // namespace orv_store::settings
