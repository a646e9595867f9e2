// Text functions for remote paths. The engine composes and normalises remote
// paths itself and never asks the server to resolve `.` or `..`; segments are
// compared byte for byte and every text is accepted.
#pragma once

#include <string>
#include <string_view>

namespace orv_sftp::posix {

// Lexical normalisation: empty segments and `.` dropped, `..` removes the
// previous name (kept in a relative path when nothing precedes it, ignored at
// the root), a trailing `/` kept. The empty text gives ".".
std::string normalize(std::string_view path);

// normalize(a + "/" + b); a `b` starting with `/` does not restart the path.
std::string join(std::string_view a, std::string_view b);

// The parent: "." without a slash, "/" at the root.
std::string dirname(std::string_view path);

// The last component after trailing slashes are dropped; "" for "" and "/".
std::string basename(std::string_view path);

}  // namespace orv_sftp::posix

namespace orv_sftp::remote {

// The path without trailing `/`; texts of at most one character unchanged,
// only slashes give "/".
std::string strip_trailing_slashes(std::string_view path);

}  // namespace orv_sftp::remote
