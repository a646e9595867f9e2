// Small stateless pieces the transfer engine shares: checks of item paths and
// single names, local path joining and resolving, file-name splitting, user
// texts of file-system errors, the connection messages, the millisecond clock
// and ordered audit objects. Every problem text is rendered in the current
// interface language.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "orv_core/json.hpp"
#include "orv_sftp/localfs.hpp"
#include "orv_sftp/remote_fs.hpp"

namespace orv_sftp::transfers {

using localfs::Platform;

// The first problem of an item's path: empty, NUL, longer than 4096 UTF-16
// units; remote: not starting with "/", a ".." segment, a trailing "/" (the
// root alone passes); local: not absolute on `local`.
std::optional<std::string> check_item_path(std::string_view path, bool remote,
                                           Platform local = localfs::native);

// "be.sftp.transfer.unsafeName" for an empty name, "." or "..", NUL or "/";
// with `windows` also for ":" and "\".
std::optional<std::string> assert_safe_name(std::string_view name, bool windows);

// `name` appended to the local folder with the platform's separator (none
// added when the folder already ends in one).
std::string local_join(std::string_view folder, std::string_view name, Platform local = localfs::native);

// The absolute, lexically normalised form (a relative path joined to the
// current folder first); the path unchanged when it can't be made absolute.
// Links are not resolved, the disk is not touched.
std::string local_resolve(std::string_view path, Platform local = localfs::native);

// The last component of a local path ("" for a root or a last ".."), and
// the folder that holds it ("" when there is none).
std::string local_basename(std::string_view path, Platform local = localfs::native);
std::string local_dirname(std::string_view path, Platform local = localfs::native);

// (stem, extension): the extension keeps its dot, ".tar.X" counts whole, a
// leading or trailing dot is no extension. stem + extension == name.
std::pair<std::string, std::string> split_name(std::string_view name);

// The user text of a file-system error: not found, permission, disk full,
// else the error's own text or "be.sftp.transfer.failed" without one.
std::string describe_fs(const fs::FsError& error);
std::string describe_io(const std::error_code& error);

// "text (note)", or the text alone without a note.
std::string with_note(std::string text, const std::optional<std::string>& note);

std::string not_connected();
std::string source_not_connected();
// describe_fs of a malformed reply.
std::string malformed_reply();

// Whole milliseconds since the Unix epoch; 0 before it.
double epoch_ms(std::chrono::system_clock::time_point at);
double now_ms();

// An ordered object of the present values; a repeated key keeps its first
// place and takes the later value.
orv_core::Json obj_from(std::initializer_list<std::pair<std::string_view, std::optional<orv_core::Json>>> pairs);

}  // namespace orv_sftp::transfers
