// The interface language before the back end exists, so that the start-up's
// notices appear in the user's language.
#pragma once

#include <filesystem>
#include <vector>

namespace varnhelm::lang {

// The first "ui.language" string found in "settings.json" of the folders, in
// order, else "system", resolved against the system's locale and made the
// current language.
void init_early(const std::vector<std::filesystem::path>& folders);

// Whether init_early has run in this process.
bool chosen();

}  // namespace varnhelm::lang
