/*
 * Unpacks a portable zip or a gzipped tar holding an app bundle, and lists the files of a folder.
 * Both unpackers write through Tree, hold the entry count and the total size to kMaxEntries and
 * kMaxUnpacked, and refuse paths with "..". The zip is judged from its directory before the
 * destination is touched; the tar is judged entry by entry as it streams, so it goes into a hidden
 * folder that is renamed at the end. On failure unpack_portable_zip removes its destination,
 * unpack_app_archive only its hidden folder.
 */
#include "orv_update/apply/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "orv_core/ascii.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_i18n/message.hpp"
#include "tree.hpp"

namespace orv_update::apply {

namespace {

namespace fs = std::filesystem;
using tree::Tree;

constexpr std::size_t kZipBuffer = 65536;
constexpr std::size_t kTarReadBlock = 32768;
constexpr std::string_view kStage = "unpack";

// Nothing but the owner's execute bit comes from an archive's mode.
mode_t file_mode(bool owner_exec) { return owner_exec ? 0744 : 0644; }

UpdateError invalid(const std::string& reason) {
  return UpdateError{orv_i18n::Msg("be.update.apply.zipInvalid").arg("reason", reason).render(), std::string(kStage)};
}
UpdateError invalid_key(std::string_view key) { return invalid(orv_i18n::Msg(key).render()); }
UpdateError bad_entry() { return plain(kStage, "be.update.apply.badEntry"); }
UpdateError bad_tar(archive* a) {
  const char* why = archive_error_string(a);
  return UpdateError{orv_i18n::Msg("be.update.apply.badTar").render() + ": " + (why ? why : "?"), std::string(kStage)};
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

bool has_app_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  // Letter case is ignored, so "Tool.APP" passes; a name that is just ".app" does not.
  return dot != std::string::npos && dot != 0 && orv_core::ascii::iequal(std::string_view(name).substr(dot + 1), "app");
}

// ---- zip ----------------------------------------------------------------------

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct Record {
  zip_uint64_t index;
  std::vector<std::string> parts;
  bool folder;
  bool owner_exec;
  // The size the zip directory declares; copy_entries holds the real data to it.
  zip_uint64_t size;
};

// Writes the records in order and returns the files' paths, joined with "/" and without the first
// skip components. With skip 1, "App/lib/x" becomes "lib/x", while the entry "App/" has nothing
// left and is passed over.
std::expected<std::vector<std::string>, UpdateError> copy_entries(zip_t* za, const std::vector<Record>& records,
                                                                  std::size_t skip, const fs::path& dest) {
  auto root = Tree::open(dest);
  if (!root) return std::unexpected(io_err(kStage, "be.update.apply.unpackDir", root.error()));
  std::vector<std::string> written;
  auto buffer = std::make_unique<char[]>(kZipBuffer);
  for (const auto& rec : records) {
    const std::vector<std::string> rel(rec.parts.begin() + static_cast<std::ptrdiff_t>(skip), rec.parts.end());
    if (rel.empty()) continue;
    if (rec.folder) {
      if (auto made = root->folder(rel); !made)
        return std::unexpected(io_err(kStage, "be.update.apply.mkdir", made.error()));
      continue;
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za, rec.index, 0));
    if (!zf) return std::unexpected(invalid(zip_strerror(za)));
    // create would make the parents itself; doing it here first lets a folder failure carry its
    // own message.
    if (auto parent = root->folder(std::span(rel).first(rel.size() - 1)); !parent) {
      return std::unexpected(io_err(kStage, "be.update.apply.mkdir", parent.error()));
    }
    auto out = root->create(rel, file_mode(rec.owner_exec));
    if (!out) return std::unexpected(io_err(kStage, "be.update.apply.createFile", out.error()));
    zip_uint64_t total = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(zf.get(), buffer.get(), kZipBuffer);
      if (n < 0) return std::unexpected(invalid(zip_file_strerror(zf.get())));
      if (n == 0) break;
      total += static_cast<zip_uint64_t>(n);
      // Tested before the write, so no more than the declared size reaches the file; the limit on
      // the declared total thereby limits the real one.
      if (total > rec.size) return std::unexpected(invalid_key("be.update.apply.zipSizeMismatch"));
      if (auto w = out->write(buffer.get(), static_cast<std::size_t>(n)); !w) {
        return std::unexpected(io_err(kStage, "be.update.apply.writeFile", w.error()));
      }
    }
    if (total != rec.size) return std::unexpected(invalid_key("be.update.apply.zipSizeMismatch"));
    // The checksum is known only once the whole entry is read; the file
    // takes its name after that, and failing to is failing to create it.
    if (zip_fclose(zf.release()) != 0) return std::unexpected(invalid(zip_strerror(za)));
    // Closed apart from commit, so that a late write error is reported as a failed write and not
    // as a failed creation.
    if (auto c = out->close(); !c) return std::unexpected(io_err(kStage, "be.update.apply.writeFile", c.error()));
    if (auto c = out->commit(); !c) return std::unexpected(io_err(kStage, "be.update.apply.createFile", c.error()));
    written.push_back(join(rel));
  }
  if (written.empty()) return std::unexpected(invalid_key("be.update.apply.zipEmpty"));
  return written;
}

// ---- tar.gz -------------------------------------------------------------------

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Kept for the second check in unpack_app_archive, with parts already starting at the hidden
// folder.
struct Link {
  std::vector<std::string> parts;
  std::string target;
};

// The entry's components: leading "." dropped, then plain names only.
std::optional<std::vector<std::string>> tar_parts(const char* raw) {
  // A "." is dropped wherever it stands: "./App.app/./x" gives App.app and x. A bare "./" leaves
  // nothing and is refused, as is any "..", even one that would stay inside.
  if (!raw || !*raw || raw[0] == '/') return std::nullopt;
  std::vector<std::string> out;
  for (auto& c : tree::split(raw)) {
    if (c == ".") continue;
    if (c == "..") return std::nullopt;
    out.push_back(std::move(c));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// A link may point anywhere inside its bundle, by its own text.
bool link_text_inside(std::size_t depth_parts, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  // depth counts the folders above the link. For App.app/Contents/l it starts at 2: "../x" goes to
  // 1, then 2, and passes; "../../x" reaches 0 at the second step and fails, whatever follows.
  long depth = static_cast<long>(depth_parts) - 1;
  for (const auto& c : tree::split(target)) {
    if (c == "..")
      --depth;
    else if (c != ".")
      ++depth;
    if (depth <= 0) return false;
  }
  return true;
}

// The entries go below `top` in place of the bundle's name; the caller moves
// the finished folder to that name.
std::expected<void, UpdateError> unpack_entries(archive* a, Tree& root, const std::string& top, std::string& bundle,
                                                std::vector<Link>& links) {
  // A tar cannot be listed beforehand, so each entry is checked and written in turn. bundle and
  // links are filled for the caller, which has to clear away what was written when this fails.
  std::size_t taken = 0;
  std::uint64_t sum = 0;
  auto buffer = std::make_unique<char[]>(kZipBuffer);
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return std::unexpected(bad_tar(a));
    const std::uint64_t size =
        archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    // An oversized entry sets the sum just past the limit instead of being added, so a huge size
    // cannot wrap it back to a small one. A negative size becomes huge through the cast and is
    // refused as well.
    sum = size > kMaxUnpacked ? kMaxUnpacked + 1 : sum + size;
    if (taken >= kMaxEntries || sum > kMaxUnpacked) return std::unexpected(plain(kStage, "be.update.apply.zipTooBig"));
    ++taken;
    const char* raw = archive_entry_pathname(entry);
    auto parts = tar_parts(raw);
    const mode_t type = archive_entry_filetype(entry);
    // The order matters: raw may be null, and then parts is empty and name_allowed is not reached.
    if (!parts || !tree::name_allowed(raw, parts->size(), type == AE_IFDIR)) return std::unexpected(bad_entry());
    const std::string& name = parts->front();
    if (!has_app_extension(name)) return std::unexpected(bad_entry());
    // The first entry sets the bundle's name and the later ones must match it exactly. name refers
    // into parts, so the comparison has to come before the hidden folder takes its place there.
    if (bundle.empty()) {
      bundle = name;
    } else if (name != bundle) {
      return std::unexpected(bad_entry());
    }
    // A hard link would name another file by a path that has passed none of these checks.
    if (archive_entry_hardlink(entry)) return std::unexpected(bad_entry());
    (*parts)[0] = top;
    if (type == AE_IFLNK) {
      const char* t = archive_entry_symlink(entry);
      const std::string target = t ? t : "";
      // The text is checked before the link is made; where it leads through other links is left to
      // stays_inside. The size test refuses a link in place of the bundle itself, which
      // link_text_inside would let through for a target like "x".
      if (!link_text_inside(parts->size(), target) || parts->size() < 2) return std::unexpected(bad_entry());
      if (auto made = root.symlink(*parts, target); !made) {
        const auto& ec = made.error();
        // These errors mean that something of another kind stands where the entry needs a folder
        // or wants its own name, so the entry is refused; other errors are reported with their
        // system code.
        if (ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory ||
            ec == std::errc::is_a_directory)
          return std::unexpected(bad_entry());
        return std::unexpected(io_err(kStage, "be.update.apply.copyNew", ec));
      }
      links.push_back({std::move(*parts), target});
      continue;
    }
    if (type == AE_IFDIR) {
      if (auto made = root.folder(*parts); !made) {
        const auto& ec = made.error();
        if (ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory)
          return std::unexpected(bad_entry());
        return std::unexpected(io_err(kStage, "be.update.apply.copyNew", ec));
      }
      continue;
    }
    // Devices, FIFOs and sockets have no place in an app bundle.
    if (type != AE_IFREG) return std::unexpected(bad_entry());
    auto out = root.create(*parts, file_mode((archive_entry_perm(entry) & 0100) != 0));
    if (!out) {
      const auto& ec = out.error();
      if (ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory)
        return std::unexpected(bad_entry());
      return std::unexpected(io_err(kStage, "be.update.apply.copyNew", ec));
    }
    std::uint64_t total = 0;
    for (;;) {
      const la_ssize_t n = archive_read_data(a, buffer.get(), kZipBuffer);
      if (n < 0) return std::unexpected(bad_tar(a));
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      if (auto w = out->write(buffer.get(), static_cast<std::size_t>(n)); !w) {
        return std::unexpected(io_err(kStage, "be.update.apply.copyNew", w.error()));
      }
    }
    // A header without a size counts as 0, so such an entry may carry no data.
    if (total != size) return std::unexpected(bad_entry());
    if (auto c = out->commit(); !c) {
      const auto& ec = c.error();
      // A folder already stands at the file's name, which a rename cannot replace with a file, so
      // the entry is refused.
      if (ec == std::errc::is_a_directory || ec == std::errc::directory_not_empty || ec == std::errc::file_exists)
        return std::unexpected(bad_entry());
      return std::unexpected(io_err(kStage, "be.update.apply.copyNew", ec));
    }
  }
}

}  // namespace

std::expected<std::vector<std::string>, UpdateError> unpack_portable_zip(const fs::path& archive,
                                                                         const fs::path& dest) {
  int code = 0;
  // No ZIP_CHECKCONS: it refuses a name written twice, where the last entry wins.
  std::unique_ptr<zip_t, ZipCloser> za(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    std::string text = zip_error_strerror(&ze);
    int sys = zip_error_code_system(&ze);
    zip_error_fini(&ze);
    if (code == ZIP_ER_NOENT) sys = ENOENT;
    // Trouble with the file itself is told apart from a damaged archive: these three codes become
    // an I/O error with the system's code, or EIO where there is none.
    if (code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_NOENT) {
      return std::unexpected(io_err(kStage, "be.update.apply.openZip", {sys ? sys : EIO, std::system_category()}));
    }
    return std::unexpected(invalid(text));
  }
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return std::unexpected(invalid(zip_strerror(za.get())));
  if (static_cast<std::uint64_t>(count) > kMaxEntries)
    return std::unexpected(invalid_key("be.update.apply.zipTooMany"));

  // Everything the directory tells is checked before the destination is touched.
  std::vector<Record> records;
  std::uint64_t declared = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
      return std::unexpected(invalid(zip_strerror(za.get())));
    }
    const std::string stored = st.name;
    std::string cleaned = stored;
    // Some zip tools write "\" between folders, so both count as separators. The colon refused
    // below rules out drive letters such as "C:\x".
    for (auto& c : cleaned) {
      if (c == '\\') c = '/';
    }
    if (cleaned.starts_with('/') || cleaned.find(':') != std::string::npos) return std::unexpected(invalid(cleaned));
    std::vector<std::string> parts;
    for (auto& c : tree::split(cleaned)) {
      if (c == ".") continue;
      if (c == "..") return std::unexpected(invalid(cleaned));
      parts.push_back(std::move(c));
    }
    if (parts.empty()) return std::unexpected(invalid(cleaned));
    // Taken from the stored name, as splitting has dropped the slash at the end that marks a
    // folder.
    const bool folder = stored.ends_with('/') || stored.ends_with('\\');
    // Controls are looked for in the stored bytes too: a name without the
    // UTF-8 flag is decoded as CP437, which shows them as symbols.
    const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_RAW);
    if (!raw || !tree::name_allowed(raw, parts.size(), folder) || !tree::name_allowed(cleaned, parts.size(), folder)) {
      return std::unexpected(invalid(cleaned));
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    bool owner_exec = false;
    if (zip_file_get_external_attributes(za.get(), i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
      // For entries made on Unix the mode sits in the upper 16 bits: 0x81ED0000 gives 0x81ED,
      // octal 100755, a regular file with the owner's execute bit. A type of 0 is a mode stored
      // without one and passes.
      const mode_t mode = attributes >> 16;
      const mode_t type = mode & S_IFMT;
      // Only files and folders are written out; a link, device or FIFO is
      // never turned into a file holding its target or nothing.
      if (type != 0 && type != S_IFREG && type != S_IFDIR) return std::unexpected(invalid(cleaned));
      owner_exec = (mode & S_IXUSR) != 0;
    }
    if (!folder) declared = st.size > kMaxUnpacked ? kMaxUnpacked + 1 : declared + st.size;
    records.push_back({i, std::move(parts), folder, owner_exec, st.size});
  }
  std::size_t skip = 0;
  if (!records.empty()) {
    const std::string& top = records.front().parts.front();
    // A single folder around everything is stripped: "App/a.exe" and "App/lib/x" give skip 1. A
    // file at the top, say "readme" next to them, keeps skip at 0. An entry for the folder itself
    // does not count against it.
    const bool common = std::ranges::all_of(
        records, [&](const Record& r) { return r.parts.front() == top && (r.parts.size() >= 2 || r.folder); });
    if (common) skip = 1;
  }
  // walk leaves a top-level "data" out of an installation's files, so an archive may not bring
  // one, in any letter case. It is looked for once skip is known: "App/Data/x" is caught when App
  // is stripped.
  for (const auto& r : records) {
    if (r.parts.size() > skip && orv_core::ascii::iequal(r.parts[skip], "data")) {
      return std::unexpected(invalid_key("be.update.apply.zipHasData"));
    }
  }
  if (declared > kMaxUnpacked) return std::unexpected(invalid_key("be.update.apply.zipTooBig"));

  std::error_code ec;
  fs::remove_all(dest, ec);
  ec.clear();
  fs::create_directories(dest, ec);
  if (ec) return std::unexpected(io_err(kStage, "be.update.apply.unpackDir", ec));
  auto written = copy_entries(za.get(), records, skip, dest);
  if (!written) {
    std::error_code ignored;
    fs::remove_all(dest, ignored);
  }
  return written;
}

namespace {

// The archive is read from its own descriptor, so failing to open the file
// stays apart from failing to read what it holds.
struct TarGz {
  // Declared before reader and so closed after it: libarchive reads from this descriptor but does
  // not close it.
  orv_core::UniqueFd fd;
  std::unique_ptr<archive, ArchiveCloser> reader;
};

std::expected<TarGz, UpdateError> open_tar_gz(const fs::path& path) {
  TarGz t;
  t.fd = orv_core::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!t.fd) return std::unexpected(io_err(kStage, "be.update.apply.openZip", {errno, std::system_category()}));
  t.reader.reset(archive_read_new());
  if (!t.reader)
    return std::unexpected(
        io_err(kStage, "be.update.apply.openZip", std::make_error_code(std::errc::not_enough_memory)));
  // Appended rather than offered: an offered gzip reader lets a stream that
  // is not gzip through uncompressed.
  if (archive_read_append_filter(t.reader.get(), ARCHIVE_FILTER_GZIP) != ARCHIVE_OK ||
      archive_read_support_format_tar(t.reader.get()) != ARCHIVE_OK ||
      archive_read_open_fd(t.reader.get(), t.fd.get(), kTarReadBlock) != ARCHIVE_OK) {
    return std::unexpected(bad_tar(t.reader.get()));
  }
  return t;
}

}  // namespace

std::expected<fs::path, UpdateError> unpack_app_archive(const fs::path& archive_path, const fs::path& dest) {
  auto a = open_tar_gz(archive_path);
  if (!a) return std::unexpected(a.error());
  auto root = Tree::open(dest);
  if (!root) return std::unexpected(io_err(kStage, "be.update.apply.copyNew", root.error()));
  // Everything is written below a fresh hidden folder, which takes the
  // bundle's name only once the whole archive has been read and checked:
  // a refused entry leaves the destination as it was.
  const std::string top = ".orv-bundle-" + std::to_string(::getpid());
  std::error_code ec;
  fs::remove_all(dest / top, ec);
  std::string bundle;
  std::vector<Link> links;
  auto done = unpack_entries(a->reader.get(), *root, top, bundle, links);
  // An archive without a single entry reads without error and is caught here.
  if (done && bundle.empty()) done = std::unexpected(plain(kStage, "be.update.apply.macNoExe"));
  if (done) {
    // Links are judged again once all are in place: a chain of links, each
    // harmless alone, must not lead out of the bundle either.
    for (const auto& l : links) {
      if (!root->stays_inside(l.parts, l.target)) {
        done = std::unexpected(bad_entry());
        break;
      }
    }
  }
  if (done) {
    // A rename within dest, so the bundle appears under its name whole or not at all. That name
    // ends in an app extension and so cannot be the hidden folder's own.
    fs::rename(dest / top, dest / bundle, ec);
    if (!ec) return dest / bundle;
    done = std::unexpected(io_err(kStage, "be.update.apply.copyNew", ec));
  }
  std::error_code ignored;
  fs::remove_all(dest / top, ignored);
  return std::unexpected(done.error());
}

// Returns the files below root as relative paths, in no set order. Folders are not listed, links
// are neither listed nor followed, and "data" is skipped at the top only: "lib/data/x" is listed.
// An error gives up the whole list, so that a caller does not take a partial one for complete.
std::expected<std::vector<fs::path>, std::error_code> walk(const fs::path& root) {
  std::vector<fs::path> stack{fs::path()};
  std::vector<fs::path> out;
  while (!stack.empty()) {
    const fs::path rel = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(root / rel, ec);
    if (ec) return std::unexpected(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const auto name = it->path().filename();
      if (rel.empty() && orv_core::ascii::iequal(name.string(), "data")) continue;
      const auto status = it->symlink_status(ec);
      if (ec) return std::unexpected(ec);
      if (fs::is_symlink(status)) continue;
      if (fs::is_directory(status)) {
        stack.push_back(rel / name);
      } else {
        out.push_back(rel / name);
      }
    }
    // A failed increment ends the loop just as the last entry does; only ec tells the two apart.
    if (ec) return std::unexpected(ec);
  }
  return out;
}

}  // namespace orv_update::apply
