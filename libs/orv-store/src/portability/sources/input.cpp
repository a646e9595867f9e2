#include "orv_store/portability/sources/input.hpp"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "orv_core/encoding.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/text.hpp"

namespace orv_store::portability::sources {

namespace fs = std::filesystem;

namespace {

std::string msg(std::string_view key) { return orv_i18n::Msg(key).render(); }

void sort_files(std::vector<SourceFile>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
}

bool zip_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  if (ext.size() != 3 || !orv_core::utf8::is_valid(ext)) return false;
  for (char& c : ext) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return ext == "zip" || ext == "xts";
}

struct Walk {
  SourceFiles set;
  std::size_t total = 0;
};

std::optional<SourceError> walk(const fs::path& folder, const std::string& rel, int level, Walk& w) {
  if (level > kMaxFolderLevel) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return orv_i18n::Msg("be.store.import.dirReadFailed").arg("e", ec).render();
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return orv_i18n::Msg("be.store.import.dirReadFailed").arg("e", ec).render();
    std::error_code stat_ec;
    const fs::file_status st = it->symlink_status(stat_ec);
    if (stat_ec) continue;
    const std::string name = orv_i18n::param_text(it->path().filename());
    const std::string path = rel.empty() ? name : rel + "/" + name;
    if (fs::is_directory(st)) {
      if (auto err = walk(it->path(), path, level + 1, w)) return err;
      continue;
    }
    // Links are never followed; FIFOs, sockets and devices are not files.
    if (!fs::is_regular_file(st)) continue;
    if (w.set.files.size() >= kMaxFiles) {
      return orv_i18n::Msg("be.store.import.dirTooManyFiles").arg("MAX_FILES", kMaxFiles).render();
    }
    const auto size = it->file_size(stat_ec);
    if (stat_ec) continue;
    if (size > kMaxFileBytes) {
      w.set.warnings.push_back(orv_i18n::Msg("be.store.import.fileSkippedBig").arg("path", path).render());
      continue;
    }
    w.total += size;
    if (w.total > kMaxTotalBytes) return msg("be.store.import.dirTooBig");
    auto bytes = read_limited(it->path());
    if (!bytes) return bytes.error();
    w.set.files.push_back(SourceFile{path, std::move(*bytes)});
  }
  if (ec) return orv_i18n::Msg("be.store.import.dirReadFailed").arg("e", ec).render();
  return std::nullopt;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool is_folder_name(std::string_view raw) {
  return !raw.empty() && (raw.back() == '/' || raw.back() == '\\');
}

}  // namespace

std::string_view SourceFile::name() const {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

std::vector<std::string> SourceFile::dirs() const {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::vector<const SourceFile*> SourceFiles::with_ext(std::string_view ext) const {
  std::vector<const SourceFile*> out;
  for (const SourceFile& f : files) {
    if (orv_store::text::to_lower(f.path).ends_with(ext)) out.push_back(&f);
  }
  return out;
}

std::optional<std::string> zip_entry_path(std::string_view stored) {
  std::string name = orv_core::utf8::is_valid(stored)
                         ? std::string(stored)
                         : orv_core::encoding::decode_all(orv_core::encoding::encoding_for_label("euc-kr"), stored);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.starts_with('/') || name.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = name;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.empty()) return std::nullopt;
  // A drive ("C:"), which Windows would read as the start of another path.
  if (parts[0].size() >= 2 && parts[0][1] == ':') return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

std::expected<SourceFiles, SourceError> SourceFiles::read(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) return std::unexpected(orv_i18n::Msg("be.store.import.sourceOpenFailed").arg("e", ec).render());
  if (fs::is_directory(st)) return read_dir(path);
  auto bytes = read_limited(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (zip_extension(path) || bytes->starts_with(std::string_view("PK\x03\x04", 4))) return from_zip(*bytes);
  SourceFiles set;
  const std::string name = path.filename().string();
  set.files.push_back(SourceFile{!name.empty() && orv_core::utf8::is_valid(name) ? name : "source", std::move(*bytes)});
  return set;
}

std::expected<SourceFiles, SourceError> SourceFiles::read_dir(const fs::path& path) {
  Walk w;
  if (auto err = walk(path, "", 0, w)) return std::unexpected(std::move(*err));
  sort_files(w.set.files);
  return std::move(w.set);
}

std::expected<SourceFiles, SourceError> SourceFiles::from_zip(std::string_view bytes) {
  const std::string unreadable = msg("be.store.import.zipUnreadable");
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return std::unexpected(unreadable);
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return std::unexpected(unreadable);
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return std::unexpected(unreadable);
  if (static_cast<std::size_t>(count) > kMaxZipEntries) {
    return std::unexpected(orv_i18n::Msg("be.store.import.zipTooManyEntries").arg("MAX_FILES", kMaxFiles).render());
  }
  // The central directory alone decides the counts and the declared total.
  std::size_t files = 0, total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    const char* raw = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
    if (!raw || zip_stat_index(archive.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
      return std::unexpected(unreadable);
    }
    if (is_folder_name(raw)) continue;
    if (files >= kMaxFiles) {
      return std::unexpected(orv_i18n::Msg("be.store.import.zipTooManyFiles").arg("MAX_FILES", kMaxFiles).render());
    }
    ++files;
    if (st.size <= kMaxFileBytes) {
      total += st.size;
      if (total > kMaxTotalBytes) return std::unexpected(msg("be.store.import.zipTooBig"));
    }
  }
  SourceFiles set;
  total = 0;
  std::string buffer;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const std::string raw = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive.get(), i, 0));
    if (!file) {
      set.warnings.push_back(msg("be.store.import.zipEntrySkipped"));
      continue;
    }
    if (is_folder_name(raw)) continue;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.get(), i, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000) {
      continue;  // a symbolic link
    }
    const auto path = zip_entry_path(raw);
    if (!path) continue;
    zip_stat_t st;
    zip_stat_index(archive.get(), i, 0, &st);
    if (st.size > kMaxFileBytes) {
      set.warnings.push_back(orv_i18n::Msg("be.store.import.fileSkippedBig").arg("path", *path).render());
      continue;
    }
    // Read through a cap one byte past the limit: a false declared size can
    // neither exhaust memory nor pass the total unnoticed.
    buffer.resize(kMaxFileBytes + 1);
    std::size_t got = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buffer.data() + got, buffer.size() - got);
      if (n < 0) return std::unexpected(unreadable);
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
      if (got == buffer.size()) break;
    }
    if (got > kMaxFileBytes) {
      set.warnings.push_back(orv_i18n::Msg("be.store.import.fileSkippedBig").arg("path", *path).render());
      continue;
    }
    // The checksum is checked at the end of the data; a short entry ends
    // before its declared size.
    if (got != st.size || zip_fclose(file.release()) != 0) return std::unexpected(unreadable);
    total += got;
    if (total > kMaxTotalBytes) return std::unexpected(msg("be.store.import.zipTooBig"));
    set.files.push_back(SourceFile{*path, buffer.substr(0, got)});
  }
  sort_files(set.files);
  return set;
}

}  // namespace orv_store::portability::sources
