// Writing below one folder and nowhere else: every folder is opened from its
// parent's descriptor with O_NOFOLLOW, every file and link is made under a
// fresh name (O_EXCL) and renamed into place, so no write goes through a
// link, whoever made it.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orv_core/unique_fd.hpp"

namespace orv_update::apply::tree {

// The checks every archive entry name passes before anything is made:
// no control characters or bidirectional controls, at most 64 folders deep
// and 4,096 bytes long.
bool name_allowed(std::string_view name, std::size_t components, bool folder);

class Tree {
 public:
  static std::expected<Tree, std::error_code> open(const std::filesystem::path& root);

  // The folder at `parts` below the root, made (0755) where missing.
  std::expected<orv_core::UniqueFd, std::error_code> folder(std::span<const std::string> parts);

  // A new file being written; commit() moves it to its name, dropping it
  // removes it.
  class File {
   public:
    File() = default;
    File(File&&) noexcept;
    File& operator=(File&&) noexcept;
    ~File();
    std::expected<void, std::error_code> write(const char* data, std::size_t size);
    // Ends the writing; the last write errors show here. commit() does it
    // too when it has not been done.
    std::expected<void, std::error_code> close();
    std::expected<void, std::error_code> commit();

   private:
    friend class Tree;
    orv_core::UniqueFd dir_;
    orv_core::UniqueFd fd_;
    std::string temp_;
    std::string name_;
  };
  std::expected<File, std::error_code> create(std::span<const std::string> parts, mode_t mode);
  std::expected<void, std::error_code> symlink(std::span<const std::string> parts, const std::string& target);

  // Follows links below the root from `parts` (the link's own path) through
  // `target`, never above the first component; false when the chain leaves
  // it, is absolute, or loops.
  bool stays_inside(std::span<const std::string> parts, const std::string& target) const;

 private:
  explicit Tree(orv_core::UniqueFd root) : root_(std::move(root)) {}
  std::expected<std::string, std::error_code> temp_name(int dir, mode_t mode, bool link, const std::string& target,
                                                        orv_core::UniqueFd* out);
  orv_core::UniqueFd root_;
};

// "/"-separated components of a relative path as given (empty ones dropped).
std::vector<std::string> split(std::string_view path);

}  // namespace orv_update::apply::tree
