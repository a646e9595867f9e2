// varnhelm --export-diag <path.zip>: a masked diagnostics bundle made from
// the data folder's files when the program itself no longer starts. Runs
// before anything of GTK is touched, so it needs no display; reads the data
// folder without locking, creating or changing anything in it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "orv_core/datadir.hpp"
#include "orv_core/json.hpp"
#include "orv_diag/export.hpp"

namespace varnhelm {

// When the arguments hold "--export-diag": runs the export with the argument
// after it (or prints the usage line, code 2), flushes the diagnostic log and
// gives the exit code. Nothing otherwise.
std::optional<int> export_diag_from_args(int argc, char** argv);

// Writes the bundle to `destination` (into an existing folder under the
// default file name) and reports on the console: 0 when it was written, 1
// otherwise.
int export_diag_cli(const std::filesystem::path& destination);

// The data folder the start-up would choose, without moving, creating,
// marking or locking anything: an unclaimed portable folder counts when it
// already exists as a folder (`is_real_dir`), else the per-user folder as
// "unwritable". Nothing when no folder can be named.
std::optional<orv_core::datadir::Use> peek_data_dir(const orv_core::datadir::Inputs& in,
                                                    const std::function<bool(const std::filesystem::path&)>& is_real_dir);

// The bundle of the data folder's files: sanitised settings, catalogue
// counts and names for masking, the short system text and the "diag"
// folder's logs, always masked and without audit entries.
std::expected<std::vector<orv_diag::export_::Entry>, orv_diag::export_::Error> export_offline(
    const std::filesystem::path& data_dir, const orv_core::Json& location, const std::filesystem::path& destination);

}  // namespace varnhelm
