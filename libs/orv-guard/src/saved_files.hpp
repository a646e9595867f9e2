// Files a command saves by routes other than a redirection: a download
// (curl -o, wget -O), a link to another file (ln), a patch applied or a
// checkout of named paths (git apply, git am, git checkout -- PATH, patch),
// scripts set in package.json (npm pkg set). A later command of the line
// that runs the file runs what it then holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_guard::detail {

struct Saved {
  enum class Kind : std::uint8_t {
    Download,  // `from` is the address
    Link,      // `from` is the file linked to
    Patched,   // files by names not known
    Unknown,   // a text the line does not hold
    Appended,  // `from` is text added to the file
  };
  Kind kind = Kind::Unknown;
  std::string name;
  std::string from;
};

std::vector<Saved> saved_by(std::string_view program, const std::vector<std::string>& args);

// The address a downloader prints what it fetches from, when it prints it
// (curl with no file to save to, wget -O -): a file its output is
// redirected into holds the download.
std::optional<std::string> printed_download(std::string_view program, const std::vector<std::string>& args);

}  // namespace orv_guard::detail
