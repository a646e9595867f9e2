/*
 * Packs named byte strings into a ZIP archive held in memory. build_source() has libzip write the
 * archive into a growable buffer source and hands that source over; build_archive() then opens it
 * and copies the bytes into a string. When a libzip call fails, its message comes back in an Error
 * and no partial archive is returned.
 */
#include "orv_diag/archive.hpp"

#include <string>
#include <system_error>

#include "archive_source.hpp"

namespace orv_diag::archive {

namespace {
constexpr int kDeflateLevel = 6;
}  // namespace

Error failure(std::string_view message) {
  return Error{std::make_error_code(std::errc::io_error), std::string(message)};
}

std::expected<ZipSource, Error> build_source(const std::vector<Member>& members) {
  zip_error_t err;
  zip_error_init(&err);
  ZipSource buffer(zip_source_buffer_create(nullptr, 0, 0, &err));
  if (!buffer) {
    Error e = failure(zip_error_strerror(&err));
    zip_error_fini(&err);
    return std::unexpected(e);
  }
  zip_t* za = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &err);
  if (za == nullptr) {
    Error e = failure(zip_error_strerror(&err));
    zip_error_fini(&err);
    return std::unexpected(e);
  }
  zip_error_fini(&err);
  // zip_close() and zip_discard() each drop one reference to the source; the one taken here is
  // what `buffer` still owns afterwards and frees.
  zip_source_keep(buffer.get());  // the archive's close must leave the bytes to us
  const auto fail = [&]() -> std::expected<ZipSource, Error> {
    Error e = failure(zip_strerror(za));
    zip_discard(za);
    return std::unexpected(e);
  };
  for (const auto& m : members) {
    // The final 0 leaves the content with the caller: libzip reads it in zip_close(), so `members`
    // must stay unchanged until then.
    zip_source_t* src = zip_source_buffer(za, m.content.data(), m.content.size(), 0);
    if (src == nullptr) return fail();
    const std::string name(m.name);
    const zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // zip_file_add() takes over the source only when it succeeds.
      zip_source_free(src);
      return fail();
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, at, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_dostime(za, at, m.stamp.time, m.stamp.date, 0) != 0) {
      return fail();
    }
  }
  // Compression and writing happen here; a failed close leaves the archive open, so fail() can
  // still read its error and discard it.
  if (zip_close(za) != 0) return fail();
  return buffer;
}

std::expected<std::string, Error> build_archive(const std::vector<Member>& members) {
  auto source = build_source(members);
  if (!source) return std::unexpected(source.error());
  zip_source_t* src = source->get();
  if (zip_source_open(src) != 0) return std::unexpected(failure(zip_error_strerror(zip_source_error(src))));
  std::string bytes;
  char buf[8192];
  for (;;) {
    const zip_int64_t n = zip_source_read(src, buf, sizeof buf);
    if (n < 0) {
      Error e = failure(zip_error_strerror(zip_source_error(src)));
      zip_source_close(src);
      return std::unexpected(e);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  zip_source_close(src);
  return bytes;
}

}  // namespace orv_diag::archive
