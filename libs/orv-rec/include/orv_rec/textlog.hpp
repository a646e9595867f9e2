// Plain-text session logs: what a terminal showed, one file line per
// terminal line, control sequences and full-screen programs left out, secret
// answers as "[redacted-input]", optionally stamped with the local time.
// Lines are built under the log's lock; its own writer thread writes them, so
// a slow disk never stalls the session (beyond a 32 MiB backlog the log stops
// as on a write error). Also the fan-out tap that feeds several taps.
#pragma once

#include <ctime>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/unique_fd.hpp"
#include "orv_rec/io_error.hpp"
#include "orv_rec/tap.hpp"

namespace orv_rec::textlog {

// The parser of terminal output into finished lines.
class LineBuilder {
 public:
  // Advances by one character; a finished line is appended to `lines`.
  void put(char32_t c, std::vector<std::string>& lines);
  std::vector<std::string> feed(std::string_view text);

  // Feeds `text` up to and including the LF that finishes a line, if any;
  // a finished line waits for take_line. Runs of plain ASCII go in at once.
  struct Fed {
    std::size_t used = 0;
    bool finished = false;
  };
  Fed feed_line(std::string_view text);

  // The text of the line that `text` would finish without touching any other
  // state: plain ASCII ending in LF or CR LF, fed to an empty line in the
  // ground state. Without trailing white space; nullopt when it is not one.
  std::optional<std::string_view> plain_line(std::string_view text) const;

  // The current line without trailing white space; the line empties.
  std::string take_line();
  // The same, appended to `out`.
  void take_line_into(std::string& out);
  // Writes a printable character at the cursor (also used for the marker).
  void print(char32_t c);

  static std::uint64_t param(std::string_view text);

  bool line_empty() const { return line_.empty(); }
  bool alternate_screen() const { return alt_; }

  // Cursor moves stop here so a hostile parameter cannot grow a line.
  static constexpr std::size_t kMaxColumn = 4096;

 private:
  enum class St { Ground, Escape, EscInter, Csi, Str, StrEsc };
  // One character; true when it was an LF that finished the line.
  bool step(char32_t c);
  void print_run(std::string_view ascii);
  void final_char(char32_t c);
  void pad_to_cursor();

  std::u32string line_;
  std::size_t cursor_ = 0;
  std::string params_;
  std::size_t seq_count_ = 0;
  bool alt_ = false;
  St st_ = St::Ground;
};

// %name, %host, %user and the strftime fields %Y %m %d %H %M %S; "%%" is "%".
std::string expand_pattern(std::string_view pattern, std::string_view name, std::string_view host,
                           std::string_view user, const std::tm& local);
// Control characters and \ / : * ? < > | " as "_", no white space or dots at
// either end.
std::string path_safe(std::string_view text);
// The expanded, safe pattern, at most 150 characters, with ".log".
std::string log_file_name(std::string_view pattern, std::string_view name, std::string_view host,
                          std::string_view user, const std::tm& local);

struct UniqueFile {
  std::filesystem::path path;
  orv_core::UniqueFd fd;
};
// Creates `file_name` in the folder, or the first free of stem_2.log to
// stem_99.log, exclusively (0600, no links followed); when all exist, the
// first is opened for appending.
std::expected<UniqueFile, IoError> unique_path(const std::filesystem::path& folder,
                                               std::string_view file_name);

struct TextLogOptions {
  std::filesystem::path folder;
  std::string pattern;
  std::string name, host, user;
  bool timestamps = false;
};

// The path that failed (folder or file) and why.
struct TextLogError {
  std::filesystem::path path;
  IoError error;
};

using ErrorFn = std::function<void(const std::filesystem::path& path, const IoError& error)>;
// The current local date and time.
using LocalClock = std::function<std::tm()>;
using WriteFn = std::function<std::error_code(int fd, std::string_view bytes)>;

class TextLog final : public recorder::SessionTap {
 public:
  // `write` replaces the plain blocking writes (tests slow the disk with it).
  static std::expected<std::shared_ptr<TextLog>, TextLogError> start(TextLogOptions options,
                                                                     ErrorFn on_error = {},
                                                                     LocalClock clock = {},
                                                                     WriteFn write = {});
  ~TextLog() override;

  void output(std::string_view text) override;
  void input(std::string_view text) override;
  void resize(std::uint32_t, std::uint32_t) override {}
  void close(std::string_view reason) override;

  // Returns once the lines handed over so far are written (true) or at the
  // deadline (false); after close, once the writer thread has ended.
  bool flush(std::chrono::steady_clock::time_point deadline);

  const std::filesystem::path& path() const;

  struct Core;

 private:
  TextLog() = default;
  std::shared_ptr<Core> core_;
};

class MultiTap final : public recorder::SessionTap {
 public:
  using Tap = std::shared_ptr<recorder::SessionTap>;

  // None present: nothing; one: that tap itself; more: a MultiTap.
  static Tap combine(std::vector<Tap> taps);

  explicit MultiTap(std::vector<Tap> taps) : taps_(std::move(taps)) {}
  void output(std::string_view text) override;
  void input(std::string_view text) override;
  void resize(std::uint32_t cols, std::uint32_t rows) override;
  void close(std::string_view reason) override;

 private:
  std::vector<Tap> taps_;
};

}  // namespace orv_rec::textlog
