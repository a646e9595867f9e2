/*
 * Creates folders, files and links below one open root folder, working from descriptors instead of
 * full paths so that a link in the tree cannot redirect a write. Tree::folder walks down one
 * component at a time, and create and symlink both start from it. New content first gets a
 * temporary name from temp_name; a File takes its real name in commit or is deleted by its
 * destructor. Callers must pass components without "..", because folder hands each one to openat
 * as it stands.
 */
#include "tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>

namespace orv_update::apply::tree {

namespace {

constexpr std::size_t kMaxFolders = 64;
constexpr std::size_t kMaxBytes = 4096;
constexpr int kMaxHops = 40;

std::error_code last_error() { return {errno, std::system_category()}; }

// Code points that reorder or hide text: C0 and C1 controls, DEL, and the
// bidirectional marks, embeddings, overrides and isolates.
bool forbidden(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

std::atomic<unsigned> g_counter{0};

}  // namespace

// Splits "a//b/" into a and b. "." and ".." are kept, and a leading slash vanishes, so a caller
// that refuses absolute paths must look before splitting.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) out.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool name_allowed(std::string_view name, std::size_t components, bool folder) {
  if (name.size() > kMaxBytes) return false;
  // A file may have 65 components, 64 folders and its own name; a folder may have 64.
  if (components > kMaxFolders + (folder ? 0 : 1)) return false;
  // UTF-8 is decoded so that controls spelled in several bytes are found: for E2 80 AE, c goes
  // from 2 to 0x80 to 0x202E, which forbidden refuses.
  for (std::size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    char32_t c = b;
    std::size_t len = 1;
    if (b >= 0xc0 && b < 0xe0) {
      len = 2;
      c = b & 0x1f;
    } else if (b >= 0xe0 && b < 0xf0) {
      len = 3;
      c = b & 0x0f;
    } else if (b >= 0xf0 && b < 0xf8) {
      len = 4;
      c = b & 0x07;
    }
    // A broken sequence is taken byte by byte; its bytes are no controls.
    if (len > 1) {
      if (i + len > name.size()) {
        len = 1;
        c = 0xfffd;
      } else {
        for (std::size_t k = 1; k < len; ++k) {
          const auto cont = static_cast<unsigned char>(name[i + k]);
          if ((cont & 0xc0) != 0x80) {
            // Only the lead byte is used up and reading goes on at the next byte, so a control
            // character right behind it is not swallowed.
            len = 1;
            c = 0xfffd;
            break;
          }
          c = (c << 6) | (cont & 0x3f);
        }
      }
    }
    if (forbidden(c)) return false;
    i += len;
  }
  return true;
}

std::expected<Tree, std::error_code> Tree::open(const std::filesystem::path& root) {
  // O_NOFOLLOW covers the last component only: the root itself must not be a link, the folders
  // above it may be.
  orv_core::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return Tree(std::move(fd));
}

std::expected<orv_core::UniqueFd, std::error_code> Tree::folder(std::span<const std::string> parts) {
  // A duplicate, since the loop closes each parent once its child is open, while root_ has to stay
  // open. With no parts the duplicate is the result.
  orv_core::UniqueFd dir(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
  if (!dir) return std::unexpected(last_error());
  for (const auto& part : parts) {
    int fd = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(last_error());
      fd = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return std::unexpected(last_error());
    dir.reset(fd);
  }
  return dir;
}

// Makes the file or link under a free temporary name in dir and returns that name; removing it
// then falls to the caller. For a link, mode and out are not used. A name already taken, such as a
// leftover of an earlier process with the same pid, leads to the next number, for at most 100
// tries.
std::expected<std::string, std::error_code> Tree::temp_name(int dir, mode_t mode, bool link, const std::string& target,
                                                            orv_core::UniqueFd* out) {
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = ".orv-unpack-" + std::to_string(::getpid()) + "-" + std::to_string(g_counter++);
    if (link) {
      if (::symlinkat(target.c_str(), dir, name.c_str()) == 0) return name;
    } else {
      const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd >= 0) {
        out->reset(fd);
        return name;
      }
    }
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<Tree::File, std::error_code> Tree::create(std::span<const std::string> parts, mode_t mode) {
  if (parts.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto dir = folder(parts.first(parts.size() - 1));
  if (!dir) return std::unexpected(dir.error());
  File file;
  auto temp = temp_name(dir->get(), mode, false, {}, &file.fd_);
  if (!temp) return std::unexpected(temp.error());
  file.dir_ = std::move(*dir);
  file.temp_ = std::move(*temp);
  file.name_ = parts.back();
  return file;
}

// Replaces a file or link of the same name. The target is stored as given; judging it is the
// caller's task.
std::expected<void, std::error_code> Tree::symlink(std::span<const std::string> parts, const std::string& target) {
  if (parts.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto dir = folder(parts.first(parts.size() - 1));
  if (!dir) return std::unexpected(dir.error());
  auto temp = temp_name(dir->get(), 0, true, target, nullptr);
  if (!temp) return std::unexpected(temp.error());
  if (::renameat(dir->get(), temp->c_str(), dir->get(), parts.back().c_str()) != 0) {
    const auto ec = last_error();
    ::unlinkat(dir->get(), temp->c_str(), 0);
    return std::unexpected(ec);
  }
  return {};
}

// Resolves the target one component at a time. queue holds what is still to walk, stack the path
// reached so far. For the link top/a/l to "../b", top and a are pushed, ".." drops a, and top/b is
// the end; "../../b" fails on the second "..", when only top is left.
bool Tree::stays_inside(std::span<const std::string> parts, const std::string& target) const {
  if (parts.empty() || target.empty() || target.front() == '/') return false;
  std::deque<std::string> queue(parts.begin(), parts.end() - 1);
  for (auto& c : split(target)) queue.push_back(std::move(c));
  std::vector<std::string> stack;
  int hops = 0;
  while (!queue.empty()) {
    std::string c = std::move(queue.front());
    queue.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      if (stack.size() <= 1) return false;
      stack.pop_back();
      continue;
    }
    stack.push_back(std::move(c));
    // Every component before this one is a real folder or missing, so the
    // joined path is looked up without passing a link.
    std::string joined;
    for (const auto& s : stack) joined += (joined.empty() ? "" : "/") + s;
    struct stat st {};
    // A missing entry is taken as a plain name, so a dangling link passes as long as it stays
    // inside.
    if (::fstatat(root_.get(), joined.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++hops > kMaxHops) return false;
    std::string next(4096, '\0');
    const ssize_t n = ::readlinkat(root_.get(), joined.c_str(), next.data(), next.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= next.size()) return false;
    next.resize(static_cast<std::size_t>(n));
    if (next.front() == '/') return false;
    // A link's target is relative to the folder holding it, so the link leaves the stack and its
    // components go to the front of the queue. Links that point at each other are ended by the hop
    // count.
    stack.pop_back();
    auto more = split(next);
    queue.insert(queue.begin(), more.begin(), more.end());
  }
  return !stack.empty();
}

Tree::File::File(File&& o) noexcept
    : dir_(std::move(o.dir_)), fd_(std::move(o.fd_)), temp_(std::move(o.temp_)), name_(std::move(o.name_)) {
  // A moved-from string may keep its text; clearing it stops the old object from unlinking the
  // file that now belongs to the new one.
  o.temp_.clear();
}

Tree::File& Tree::File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (!temp_.empty() && dir_) ::unlinkat(dir_.get(), temp_.c_str(), 0);
    dir_ = std::move(o.dir_);
    fd_ = std::move(o.fd_);
    temp_ = std::move(o.temp_);
    name_ = std::move(o.name_);
    o.temp_.clear();
  }
  return *this;
}

Tree::File::~File() {
  if (!temp_.empty() && dir_) ::unlinkat(dir_.get(), temp_.c_str(), 0);
}

std::expected<void, std::error_code> Tree::File::write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_.get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> Tree::File::close() {
  // Released before closing, so that neither a second call nor the destructor closes the same
  // number again.
  if (fd_ && ::close(fd_.release()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> Tree::File::commit() {
  // Closing comes first, so a late write error keeps the file from getting its name. The rename
  // replaces an existing file, and temp_ is cleared only after it succeeds; otherwise the
  // destructor still removes the temporary file.
  if (auto closed = close(); !closed) return closed;
  if (::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) != 0) return std::unexpected(last_error());
  temp_.clear();
  return {};
}

}  // namespace orv_update::apply::tree
