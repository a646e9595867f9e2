// Setting up the process-wide diagnostic log: created once, installed as the
// facade's subscriber, attached to the data folder's "diag" folder, to a
// temporary fallback folder or to a helper process's folder, and flushed at
// exit. Without a log every operation is a harmless no-op.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "orv_diag/build_id.hpp"
#include "orv_diag/core.hpp"

namespace orv_diag {

inline constexpr std::chrono::seconds kExitFlushLimit{3};

// Creates the log if there is none (reading "VARNHELM_LOG").
void init_early();

// Sets up a helper process: its lines go to "<helper>.log" in base/"diag";
// logging stops when that folder cannot be used.
void init_helper(const std::filesystem::path& base, std::string_view helper);

// Attaches the log (creating it if needed) and, in the main program, the
// connection-failure records. On failure nothing changes and lines keep
// buffering.
std::expected<void, std::error_code> attach_dir(const std::filesystem::path& folder);

// "Varnhelm-diag" in the user's own runtime folder ($XDG_RUNTIME_DIR), else in
// the temporary folder.
std::filesystem::path temp_fallback_dir();

// Attaches the log and the connection-failure records to temp_fallback_dir()
// and returns it; stops logging when it cannot be used.
std::filesystem::path attach_temp_fallback();

// Makes `diag` the facade's subscriber; false when one was set already. The
// first call also sets up the crash hooks of orv_diag/panic.hpp, recording
// into `diag`, even when the subscriber could not be set.
bool install(std::shared_ptr<core::Diag> diag);

// Stores the identity once and logs the start line; later calls are ignored.
void set_build(BuildId id);
// The stored identity, or the default one.
BuildId build();

// The process-wide log, or null before init.
std::shared_ptr<core::Diag> instance();

std::optional<std::filesystem::path> dir();
core::Status status();
core::Status set_level(core::Level level);

// Waits up to kExitFlushLimit for the writer, then saves the
// connection-failure records.
void flush();

// Whether the previous run crashed and nobody has acknowledged it yet; false
// without a log.
bool previous_run_crashed();
// Acknowledges it: clears the flag and deletes the previous run's crash
// marker. Nothing without a log.
void ack_previous_crash();

}  // namespace orv_diag
