#include "fileio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "orv_core/unique_fd.hpp"

namespace orv_store::portability::sources::fileio {

std::expected<std::string, ReadFailure> read_prefix(const std::filesystem::path& path,
                                                    std::size_t limit) {
  auto os = [](int err) { return std::error_code(err, std::system_category()); };
  orv_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::unexpected(ReadFailure{ReadFailure::Step::Open, os(errno)});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadFailure{ReadFailure::Step::Read, os(errno)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{ReadFailure::Step::NotRegular, {}});
  std::string out;
  const auto expected = static_cast<std::size_t>(st.st_size);
  out.resize(std::min(limit, expected + 1));
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() >= limit) break;
      out.resize(std::min(limit, out.size() * 2 + 4096));  // the file grew after fstat
    }
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure{ReadFailure::Step::Read, os(errno)});
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace orv_store::portability::sources::fileio
