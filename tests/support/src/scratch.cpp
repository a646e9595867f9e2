/*
 * Gives a test a folder of its own, removed with the object that made it, and small helpers for
 * files. The helpers do not report errors: a file that cannot be opened reads as empty, and its
 * mode as 0 when stat fails.
 */
#include "test_support/scratch.hpp"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test_support {
namespace fs = std::filesystem;

namespace {

// Tests take permissions away (read-only files, folders without write or
// search permission) to make writes fail; give them back so that removal
// reaches everything, whoever runs the tests.
void open_up(const fs::path& dir) {
  std::error_code ec;
  // The folder comes before its entries, which cannot be listed without read permission.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // is_directory() follows links, so without the second test a link could lead to folders
    // outside the scratch folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) open_up(it->path());
  }
}

}  // namespace

ScratchDir::ScratchDir(std::string_view prefix) {
  const std::string name = prefix.empty() ? std::string(program_invocation_short_name) : std::string(prefix);
  std::string tmpl = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  // mkdtemp() writes the chosen name over the X's, so tmpl holds the real path from here on.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder: " + tmpl);
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  open_up(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  // A final line end adds no empty line: "a\nb\n" gives two lines, as "a\nb" does.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

unsigned file_mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

}  // namespace test_support
