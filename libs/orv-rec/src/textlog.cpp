/*
 * Turns a terminal's output stream into a plain text log that a thread of its own writes to disk.
 * Output passes the redactor, is split after each LF and runs through LineBuilder, which applies
 * cursor moves and erasures to one line in memory and drops escape sequences. Finished lines,
 * stamped if wanted, gather in a batch that goes to the writer thread in one piece. The session
 * side is guarded by `mu` and the hand-over by `wmu`; where both are held, `mu` is taken first.
 * Flushing compares byte counters, and closing lets the thread drain its queue and end.
 */
#include "orv_rec/textlog.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>


#include "fsio.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_rec/names.hpp"
#include "orv_rec/recording.hpp"
#include "orv_rec/redact.hpp"

namespace orv_rec::textlog {
namespace {

std::string two(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::string year(int y) {
  // The sign is set aside while padding, so -5 becomes "-0005" and 33 becomes "0033".
  std::string s = std::to_string(y < 0 ? -y : y);
  while (s.size() < 4) s.insert(s.begin(), '0');
  return y < 0 ? "-" + s : s;
}

std::string stamp_of(const std::tm& t) {
  std::string s = "[";
  s += year(t.tm_year + 1900);
  s += '-';
  s += two(t.tm_mon + 1);
  s += '-';
  s += two(t.tm_mday);
  s += ' ';
  s += two(t.tm_hour);
  s += ':';
  s += two(t.tm_min);
  s += ':';
  s += two(t.tm_sec);
  s += "] ";
  return s;
}

// The system's local time, converted once a second: the offset from UTC only
// changes on a whole second, and a busy terminal stamps many lines in one.
LocalClock system_local() {
  // The cache lives in the closure: `last` starts at -1 so that the first call converts. The state
  // changes on each new second without a lock, so calls must not overlap; TextLog makes them under
  // `mu` once it has started.
  return [last = static_cast<time_t>(-1), t = std::tm{}]() mutable {
    const time_t now = ::time(nullptr);
    if (now != last) {
      t = std::tm{};
      localtime_r(&now, &t);
      last = now;
    }
    return t;
  };
}

// Compares just the fields that stamp_of prints, so equal times give equal stamp text.
bool same_second(const std::tm& a, const std::tm& b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
         a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year;
}

// The redactor keeps the last 1024 UTF-16 units of output, which lie within
// the last 3 KiB (at most three bytes a unit, and a few looked at for a lead
// byte); given only the last 4 KiB of a long chunk it keeps the same tail
// without counting the whole chunk.
constexpr std::size_t kRedactorView = 4096 + 8;

// Bytes that a ground-state parser prints as they are: TAB and ASCII 0x20-0x7E.
bool plain(char b) { return (b >= 0x20 && b <= 0x7E) || b == 0x09; }

// Whether all eight bytes at `p` are 0x20-0x7E, tested a word at a time.
bool printable8(const char* p) {
  // Copying the bytes avoids an unaligned read, as `p` may point anywhere in the text.
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  // Subtracting 0x20 sets the top bit of a byte below it: 0x1F gives 0xFF, 0x20 gives 0. A borrow
  // into the next byte can only come from a byte that is itself too low, so it never spoils a good
  // word. Bytes from 0x80 up are masked out here and caught by `above`, where 0x7E + 1 stays below
  // 0x80 and 0x7F + 1 does not.
  const std::uint64_t below = (x - ones * 0x20) & ~x & highs;
  const std::uint64_t above = ((x + ones) | x) & highs;  // 0x7F and up
  return (below | above) == 0;
}

}  // namespace

// ---- LineBuilder ---------------------------------------------------------------

std::uint64_t LineBuilder::param(std::string_view text) {
  while (!text.empty() && (text.front() == '?' || text.front() == '>' || text.front() == '!')) {
    text.remove_prefix(1);
  }
  text = text.substr(0, text.find(';'));
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 1;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 1;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as the product itself could wrap unnoticed.
    if (v > (UINT64_MAX - d) / 10) return 1;
    v = v * 10 + d;
  }
  return v == 0 ? 1 : v;
}

// Outside the alternate screen the cursor is at most the line's length, which pad_to_cursor keeps
// true after moves. The else branch relies on it: the appended character lands exactly at the
// cursor.
void LineBuilder::print(char32_t c) {
  if (cursor_ < line_.size()) {
    line_[cursor_] = c;
  } else {
    line_.push_back(c);
  }
  ++cursor_;
}

// Gives the same result as print for each byte, but grows the line once. With the line "abc", the
// cursor at 1 and the run "XYZW", two characters are overwritten, the line is resized to 5, and
// the result is "aXYZW" with the cursor at 5.
void LineBuilder::print_run(std::string_view ascii) {
  std::size_t k = 0;
  for (; k < ascii.size() && cursor_ + k < line_.size(); ++k) {
    line_[cursor_ + k] = static_cast<char32_t>(ascii[k]);
  }
  if (k < ascii.size()) {
    const std::size_t old = line_.size();
    line_.resize(old + ascii.size() - k);
    char32_t* dst = line_.data() + old;
    for (std::size_t m = k; m < ascii.size(); ++m) *dst++ = static_cast<unsigned char>(ascii[m]);
  }
  cursor_ += ascii.size();
}

// Moves on the alternate screen do not pad, since nothing from that screen is kept.
void LineBuilder::pad_to_cursor() {
  if (!alt_ && cursor_ > line_.size()) line_.append(cursor_ - line_.size(), U' ');
}

// Appends to `out` without clearing it, so a stamp already there stays in front. White space at
// the end is dropped, then line and cursor are reset; the parser state is kept, as it does not
// belong to the line.
void LineBuilder::take_line_into(std::string& out) {
  std::size_t end = line_.size();
  while (end > 0 && orv_core::utf8::is_white_space(line_[end - 1])) --end;
  // The OR of the characters is below 0x80 only if each one is, which allows the plain narrowing
  // copy.
  char32_t high = 0;
  for (std::size_t k = 0; k < end; ++k) high |= line_[k];
  if (high < 0x80) {  // ASCII straight across
    const std::size_t base = out.size();
    out.resize(base + end);
    char* dst = out.data() + base;
    const char32_t* src = line_.data();
    for (std::size_t k = 0; k < end; ++k) dst[k] = static_cast<char>(src[k]);
  } else {
    for (std::size_t k = 0; k < end; ++k) orv_core::utf8::append(out, line_[k]);
  }
  line_.clear();
  cursor_ = 0;
}

std::string LineBuilder::take_line() {
  std::string out;
  take_line_into(out);
  return out;
}

void LineBuilder::final_char(char32_t c) {
  st_ = St::Ground;
  // Private modes matter here only for switching the alternate screen. The list is searched field
  // by field, so "?25;1049" with 'h' skips 25 and switches at 1049.
  if (!params_.empty() && params_.front() == '?') {
    if (c != 'h' && c != 'l') return;
    std::string_view rest = std::string_view(params_).substr(1);
    while (true) {
      const auto semi = rest.find(';');
      const std::string_view field = rest.substr(0, semi);
      if (field == "1047" || field == "1049" || field == "47") {
        alt_ = c == 'h';
        // Leaving resets line and cursor together, because unpadded moves may have put the cursor
        // past the end of the line.
        if (c == 'l') {
          line_.clear();
          cursor_ = 0;
        }
        return;
      }
      if (semi == std::string_view::npos) return;
      rest.remove_prefix(semi + 1);
    }
  }
  const std::uint64_t n = param(params_);
  switch (c) {
    case 'C':
      // The count is capped before the addition so that the sum cannot wrap, and the target is
      // capped so that a huge count cannot make the padding use up memory.
      cursor_ = std::min(kMaxColumn, cursor_ + static_cast<std::size_t>(
                                             std::min<std::uint64_t>(n, kMaxColumn)));
      break;
    case 'D':
      cursor_ = n >= cursor_ ? 0 : cursor_ - static_cast<std::size_t>(n);
      break;
    case 'G':
      // Columns count from 1 in the sequence and from 0 here. param never gives 0, so n - 1 is at
      // least 0.
      cursor_ = static_cast<std::size_t>(std::min<std::uint64_t>(n - 1, kMaxColumn));
      break;
    case 'K':
      if (params_.empty() || params_ == "0") {
        // The check keeps resize from growing the line when the cursor is past its end, as it can
        // be on the alternate screen.
        if (cursor_ <= line_.size()) line_.resize(cursor_);
      } else if (params_ == "2") {
        line_.clear();
        cursor_ = 0;
      }
      break;
    default:
      break;
  }
  // Restores the rule that print depends on: the line reaches at least to the cursor.
  pad_to_cursor();
}

// Advances the parser by one character and returns true only for an LF that ends a line outside
// the alternate screen and outside a sequence. The caller must then take the line, because step
// leaves it in place.
bool LineBuilder::step(char32_t c) {
  // A backslash is handled first because after an ESC inside a string it ends that string. In the
  // ground state it falls through and is printed like other text.
  if (c == U'\\') {
    switch (st_) {
      case St::Ground: break;
      case St::Escape:
      case St::EscInter:
      case St::StrEsc: st_ = St::Ground; return false;
      case St::Csi: ++seq_count_; final_char(c); return false;
      case St::Str:
        // The limit of 4096 characters lets the log recover from a string that is never ended;
        // without it the rest of the session would be swallowed.
        if (++seq_count_ > 4096) st_ = St::Ground;
        return false;
    }
  }
  // An ESC inside a string that no backslash follows starts a new sequence. With '[' next, the
  // state goes to Escape here and on to Csi in the switch below.
  if (st_ == St::StrEsc) {
    st_ = St::Escape;
    seq_count_ = 0;
  }
  switch (st_) {
    case St::Escape:
      st_ = St::Ground;
      if (c >= 0x20 && c <= 0x5F) {
        // These introducers take one more character: in ESC ( B the '(' leads to EscInter, which
        // swallows the B.
        if (std::u32string_view(U" #%()*+-./").find(c) != std::u32string_view::npos) {
          st_ = St::EscInter;
        } else if (std::u32string_view(U"PX]^_").find(c) != std::u32string_view::npos) {
          st_ = St::Str;
        } else if (c == U'[') {
          st_ = St::Csi;
          params_.clear();
        }
      }
      return false;
    case St::EscInter: st_ = St::Ground; return false;
    case St::Csi:
      ++seq_count_;
      // A character from 0x40 to 0x7E ends the sequence and the others are collected as
      // parameters. ESC [ 31 m collects "31", and final_char has no case for 'm', so colours leave
      // no trace.
      if (c >= 0x40 && c <= 0x7E) {
        final_char(c);
      } else if (seq_count_ > 4096) {
        st_ = St::Ground;
      } else {
        orv_core::utf8::append(params_, c);
      }
      return false;
    case St::Str:
      ++seq_count_;
      if (c == 0x07) st_ = St::Ground;
      else if (c == 0x1B) st_ = St::StrEsc;
      else if (seq_count_ > 4096) st_ = St::Ground;
      return false;
    case St::StrEsc:
    case St::Ground: break;
  }
  switch (c) {
    case 0x08:
      // Backspace only moves the cursor; the next character overwrites, so "ab", backspace, "c"
      // gives "ac".
      if (cursor_ > 0) --cursor_;
      return false;
    case 0x09:
      if (!alt_) print(c);
      return false;
    case 0x0A:
      if (alt_) {
        line_.clear();
        cursor_ = 0;
        return false;
      }
      return true;
    // Later text overwrites from the start and the rest stays: "100%", CR, "5%" gives "5%0%".
    case 0x0D: cursor_ = 0; return false;
    case 0x1B:
      st_ = St::Escape;
      seq_count_ = 0;
      return false;
    default: break;
  }
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (!alt_) print(c);
  return false;
}

void LineBuilder::put(char32_t c, std::vector<std::string>& lines) {
  if (step(c)) lines.push_back(take_line());
}

// Stops right after the LF that ends a line and reports the bytes used, so the caller can take and
// stamp that line before feeding the rest. Text without such an LF is used up and stays in the
// builder.
LineBuilder::Fed LineBuilder::feed_line(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // The shortcut holds only in the ground state; inside a sequence the same bytes would be
    // parameters or string content.
    if (st_ == St::Ground && plain(text[i])) {
      std::size_t j = i + 1;
      while (j < text.size()) {
        if (j + 8 <= text.size() && printable8(text.data() + j)) {
          j += 8;
        } else if (plain(text[j])) {
          ++j;
        } else {
          break;
        }
      }
      if (!alt_) print_run(text.substr(i, j - i));
      i = j;
      continue;
    }
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(text, i, len);
    // The loop moves on by what the decoder reports, so `len` has to be at least 1.
    i += len;
    if (step(c)) return {i, true};
  }
  return {i, false};
}

// Handles a complete simple line without touching the builder, which must be empty and in its
// ground state. The result is a view into `text`, so it lives no longer than the caller's buffer.
// One CR before the LF is accepted; another one would overwrite text, so it gives nullopt and the
// line goes through feed_line.
std::optional<std::string_view> LineBuilder::plain_line(std::string_view text) const {
  if (st_ != St::Ground || alt_ || !line_.empty() || cursor_ != 0 || !text.ends_with('\n')) {
    return std::nullopt;
  }
  text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    // A TAB or an unprintable byte both end the fast loop; the bytewise loop below tells them
    // apart.
    if (!printable8(text.data() + i)) break;
  }
  for (; i < text.size(); ++i) {
    if (!plain(text[i])) return std::nullopt;
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::vector<std::string> LineBuilder::feed(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const Fed fed = feed_line(text);
    text.remove_prefix(fed.used);
    if (fed.finished) lines.push_back(take_line());
  }
  return lines;
}

// ---- File names ---------------------------------------------------------------

std::string expand_pattern(std::string_view pattern, std::string_view name, std::string_view host,
                           std::string_view user, const std::tm& t) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out += pattern[i];
      continue;
    }
    // Word placeholders are tried before single letters. Each has four letters, so `i += 4`
    // together with the loop's own step passes the '%' and the word.
    const std::string_view rest = pattern.substr(i + 1);
    if (rest.starts_with("name")) {
      out += names::safe_name(name);
      i += 4;
      continue;
    }
    if (rest.starts_with("host")) {
      out += path_safe(host);
      i += 4;
      continue;
    }
    if (rest.starts_with("user")) {
      out += path_safe(user);
      i += 4;
      continue;
    }
    if (rest.empty()) {
      out += '%';
      continue;
    }
    ++i;
    switch (rest.front()) {
      case 'Y': out += year(t.tm_year + 1900); break;
      case 'm': out += two(t.tm_mon + 1); break;
      case 'd': out += two(t.tm_mday); break;
      case 'H': out += two(t.tm_hour); break;
      case 'M': out += two(t.tm_min); break;
      case 'S': out += two(t.tm_sec); break;
      case '%': out += '%'; break;
      default:
        out += '%';
        // Stepping back makes the loop copy the unknown letter next, so "a%zb" comes out
        // unchanged.
        --i;  // the next character is copied on its own
    }
  }
  return out;
}

// Makes a single path component: separators, reserved and control characters become '_', then
// white space and dots go from both ends. "../x" becomes "_x", and ".." becomes empty, so callers
// must cope with an empty result.
std::string path_safe(std::string_view text) {
  std::u32string chars = orv_core::utf8::code_points(text);
  for (char32_t& c : chars) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) ||
        std::u32string_view(U"\\/:*?<>|\"").find(c) != std::u32string_view::npos) {
      c = U'_';
    }
  }
  std::size_t b = 0, e = chars.size();
  while (b < e && (orv_core::utf8::is_white_space(chars[b]) || chars[b] == U'.')) ++b;
  while (e > b && (orv_core::utf8::is_white_space(chars[e - 1]) || chars[e - 1] == U'.')) --e;
  return orv_core::utf8::from_code_points(std::u32string_view(chars).substr(b, e - b));
}

std::string log_file_name(std::string_view pattern, std::string_view name, std::string_view host,
                          std::string_view user, const std::tm& local) {
  // The expansion as a whole is cleaned too, so a slash in the pattern makes no subfolder: "%Y/%m"
  // gives a name such as "2026_11".
  std::u32string chars = orv_core::utf8::code_points(path_safe(expand_pattern(pattern, name, host, user, local)));
  // Cutting at 150 characters can expose a dot or a space at the end, hence the second trim.
  if (chars.size() > 150) chars.resize(150);
  while (!chars.empty() && (chars.back() == U'.' || chars.back() == U' ')) chars.pop_back();
  std::string out = chars.empty() ? std::string("session") : orv_core::utf8::from_code_points(chars);
  return out + ".log";
}

std::expected<UniqueFile, IoError> unique_path(const std::filesystem::path& folder,
                                               std::string_view file_name) {
  const std::string_view stem =
      file_name.ends_with(".log") ? file_name.substr(0, file_name.size() - 4) : file_name;
  auto try_create = [](const std::filesystem::path& p) {
    // O_EXCL makes testing for the name and creating the file one step, so two logs started
    // together cannot get the same new file. Only the owner can read or write it.
    return orv_core::UniqueFd(
        ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  };
  const std::filesystem::path first = folder / std::string(file_name);
  for (int n = 1; n <= 99; ++n) {
    // The first try uses the name as given, the next ones "web_2.log" up to "web_99.log".
    const auto p = n == 1 ? first : folder / (std::string(stem) + "_" + std::to_string(n) + ".log");
    orv_core::UniqueFd fd = try_create(p);
    if (fd) return UniqueFile{p, std::move(fd)};
    // Only a taken name is worth another try; a missing folder or a full disk would fail for the
    // other names too.
    if (errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
  }
  // With the 99 names taken, the log is appended to the first file. O_CREAT is left out, so a file
  // removed in the meantime is reported as an error.
  orv_core::UniqueFd fd(::open(first.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  return UniqueFile{first, std::move(fd)};
}

// ---- TextLog -------------------------------------------------------------------

struct TextLog::Core {
  std::filesystem::path path;
  bool timestamps = false;
  LocalClock clock;
  ErrorFn on_error;
  WriteFn write;

  // Session side, under `mu`.
  std::mutex mu;
  LineBuilder builder;
  redact::InputRedactor redactor;
  // Set while `pending_stamp` holds the time at which the open line began.
  bool has_pending = false;
  std::string pending_stamp;
  // The last stamp and its time: a busy second formats it once.
  std::tm stamp_time{};
  std::string stamp_text;
  // The lines of one tap call, handed to the writer at once.
  std::string batch;

  // Hand-over to the writer, under `wmu`.
  std::mutex wmu;
  std::condition_variable wcv;
  std::condition_variable done_cv;
  std::string queued;
  // Bytes the writer has taken out of `queued` but not finished; they still count towards the
  // backlog limit.
  std::uint64_t in_flight = 0;
  std::uint64_t handed = 0;   // bytes handed over so far
  std::uint64_t settled = 0;  // bytes written or discarded
  bool stopping = false;
  bool dead = false;  // write error or backlog: nothing more is written
  bool finished = false;
  orv_core::UniqueFd fd;
  // Set before the thread starts and then used by that thread alone, so it needs no lock.
  std::uint64_t whole = 0;  // the file's end after its last whole line
  std::thread thread;

  const std::string& stamp_now() {
    const std::tm t = clock();
    if (stamp_text.empty() || !same_second(t, stamp_time)) {
      stamp_text = stamp_of(t);
      stamp_time = t;
    }
    return stamp_text;
  }

  // Must run before the text is fed, while the line is still empty; an existing stamp is kept, so
  // a line that arrives in parts has the time of its first part.
  void begin_stamp() {
    if (timestamps && !has_pending && builder.line_empty()) {
      pending_stamp = stamp_now();
      has_pending = true;
    }
  }

  // The stamp of a finished line: the one taken when it began, if any.
  void stamp_line() {
    if (!timestamps) return;
    if (has_pending) {
      batch += pending_stamp;
      has_pending = false;
    } else {
      batch += stamp_now();
    }
  }

  // Only the first failure is reported. Setting `settled` to `handed` releases waiting flushes.
  // The callback runs outside `wmu`, but a backlog failure comes from hand_over with `mu` held, so
  // it must not call output, input or close on this log.
  void fail(const IoError& error) {
    {
      std::lock_guard lock(wmu);
      if (dead) return;
      dead = true;
      settled = handed;
      queued.clear();
      done_cv.notify_all();
    }
    if (on_error) on_error(path, error);
  }

  // Called under `mu`.
  void hand_over() {
    if (batch.empty()) return;
    bool too_slow = false;
    {
      std::lock_guard lock(wmu);
      if (!dead && !stopping) {
        handed += batch.size();
        // Swapping avoids a copy when the writer has kept up.
        if (queued.empty()) queued.swap(batch);
        else queued += batch;
        too_slow = queued.size() + in_flight > recorder::kBacklogLimit;
        wcv.notify_one();
      }
    }
    batch.clear();
    // fail locks `wmu` itself, so it can only be called after the block above has released it.
    if (too_slow) fail(IoError::message(orv_i18n::Msg("be.rec.tooSlow").render()));
  }

  void run() {
    std::string taken;
    for (;;) {
      {
        std::unique_lock lock(wmu);
        wcv.wait(lock, [&] { return !queued.empty() || stopping; });
        // On closing, the queue is emptied first: the loop ends only when nothing is left or the
        // log is dead.
        if (queued.empty() || dead) break;
        taken.clear();
        taken.swap(queued);
        in_flight = taken.size();
      }
      // Written without the lock, so a slow disk does not hold up the terminal's thread.
      const std::error_code ec =
          write ? write(fd.get(), taken) : fsio::write_all(fd.get(), taken);
      {
        std::lock_guard lock(wmu);
        in_flight = 0;
        // If the backlog limit was passed during this write, fail has already settled these bytes,
        // and adding them again would count them twice.
        if (!dead) settled += taken.size();
        done_cv.notify_all();
      }
      if (!ec) {
        // Batches consist of complete lines, so a successful write always ends on a line boundary.
        whole += taken.size();
      } else {
        // The log keeps the lines that went in whole, never a part of one.
        (void)fsio::cut_to_whole_line(fd.get(), whole, taken);
        fail(IoError{ec, {}});
      }
    }
    // The file is closed before `finished` is set, so a flush that follows close returns only once
    // the log is complete.
    fd.reset();
    std::lock_guard lock(wmu);
    finished = true;
    done_cv.notify_all();
  }
};

std::expected<std::shared_ptr<TextLog>, TextLogError> TextLog::start(TextLogOptions options,
                                                                     ErrorFn on_error,
                                                                     LocalClock clock,
                                                                     WriteFn write) {
  if (!clock) clock = system_local();
  if (auto ec = fsio::make_dirs(options.folder)) {
    return std::unexpected(TextLogError{options.folder, IoError{ec, {}}});
  }
  const std::string file =
      log_file_name(options.pattern, options.name, options.host, options.user, clock());
  auto created = unique_path(options.folder, file);
  if (!created) {
    return std::unexpected(TextLogError{options.folder / file, created.error()});
  }
  std::shared_ptr<TextLog> log(new TextLog());
  log->core_ = std::make_shared<Core>();
  Core& c = *log->core_;
  c.path = created->path;
  c.fd = std::move(created->fd);
  // A file that is being appended to already has content; without its size, a later cut would
  // measure from the wrong place.
  if (struct stat st {}; ::fstat(c.fd.get(), &st) == 0) c.whole = static_cast<std::uint64_t>(st.st_size);
  c.timestamps = options.timestamps;
  c.clock = std::move(clock);
  c.on_error = std::move(on_error);
  c.write = std::move(write);
  try {
    // The thread shares ownership of the core, not of the TextLog, so the log's destructor can
    // still run and end the thread.
    c.thread = std::thread([core = log->core_] {
      pthread_setname_np(pthread_self(), "orv-textlog");
      core->run();
    });
  } catch (const std::system_error& e) {
    // Returning destroys `log`, whose destructor finds no thread to join. The file just created
    // stays in the folder.
    return std::unexpected(TextLogError{c.path, IoError{e.code(), {}}});
  }
  return log;
}

// Waits for the queued lines to be written. The last reference must not be dropped in the error
// callback on the writer thread, which would then join itself.
TextLog::~TextLog() {
  close("");
  if (core_->thread.joinable()) core_->thread.join();
}

void TextLog::output(std::string_view text) {
  Core& c = *core_;
  std::lock_guard lock(c.mu);
  c.redactor.output(text.size() > kRedactorView ? text.substr(text.size() - kRedactorView) : text);
  // Declared outside the block because `text` may point into it until the end of the function.
  std::string kept;
  if (c.redactor.in_secret()) {
    // While a secret is being entered, only line breaks get through, so the line structure
    // survives without the echoed characters.
    for (char ch : text) {
      if (ch == '\r' || ch == '\n') kept += ch;
    }
    text = kept;
  }
  // Stamps are taken per piece that ends with an LF, as a line's stamp is
  // the time its first content came.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view piece = nl == std::string_view::npos ? text : text.substr(0, nl + 1);
    text.remove_prefix(piece.size());
    c.begin_stamp();
    if (const auto line = c.builder.plain_line(piece)) {  // most of what `cat` shows
      c.stamp_line();
      c.batch += *line;
      c.batch += '\n';
      continue;
    }
    bool finished = false;
    while (!piece.empty()) {
      const LineBuilder::Fed fed = c.builder.feed_line(piece);
      piece.remove_prefix(fed.used);
      if (fed.finished) {
        finished = true;
        c.stamp_line();
        c.builder.take_line_into(c.batch);
        c.batch += '\n';
      }
    }
    // The piece held only sequences or moves and left the line empty, so its stamp is dropped and
    // the next text sets the time.
    if (c.builder.line_empty() && !finished) c.has_pending = false;
  }
  c.hand_over();
}

void TextLog::input(std::string_view text) {
  Core& c = *core_;
  std::lock_guard lock(c.mu);
  // Input goes through the redactor even though typed text is not logged, as the log needs to know
  // when the marker appears. The marker is then printed at the cursor and becomes part of the open
  // line.
  const std::string recorded = c.redactor.input(text);
  if (recorded.find(redact::kMarker) == std::string::npos) return;
  c.begin_stamp();
  if (c.builder.alternate_screen()) return;
  for (char ch : redact::kMarker) c.builder.print(static_cast<char32_t>(ch));
}

void TextLog::close(std::string_view) {
  Core& c = *core_;
  {
    std::lock_guard lock(c.mu);
    const std::string line = c.builder.take_line();
    // An unfinished last line is written with an LF added; an empty one adds nothing, so closing
    // twice does no harm.
    if (!line.empty()) {
      c.stamp_line();
      c.batch += line;
      c.batch += '\n';
      c.hand_over();
    }
  }
  std::lock_guard lock(c.wmu);
  // Set after the hand-over, because hand_over discards what arrives once `stopping` is set.
  c.stopping = true;
  c.wcv.notify_all();
}

// Waits for what was handed over before the call: with 300 bytes handed and 200 settled it waits
// for 300, even if more follow. After close it waits for the thread to finish instead. A dead log
// counts as flushed, and false means the deadline passed.
bool TextLog::flush(std::chrono::steady_clock::time_point deadline) {
  Core& c = *core_;
  std::unique_lock lock(c.wmu);
  const std::uint64_t target = c.handed;
  return c.done_cv.wait_until(lock, deadline, [&] {
    if (c.stopping) return c.finished;
    return c.dead || c.settled >= target;
  });
}

const std::filesystem::path& TextLog::path() const { return core_->path; }

// ---- MultiTap ------------------------------------------------------------------

MultiTap::Tap MultiTap::combine(std::vector<Tap> taps) {
  // Null taps are removed here so that the loops below need no check. An empty list gives null,
  // and a single tap is returned without a wrapper.
  std::erase(taps, nullptr);
  if (taps.empty()) return nullptr;
  if (taps.size() == 1) return taps.front();
  return std::make_shared<MultiTap>(std::move(taps));
}

void MultiTap::output(std::string_view text) {
  for (const auto& t : taps_) t->output(text);
}
void MultiTap::input(std::string_view text) {
  for (const auto& t : taps_) t->input(text);
}
void MultiTap::resize(std::uint32_t cols, std::uint32_t rows) {
  for (const auto& t : taps_) t->resize(cols, rows);
}
void MultiTap::close(std::string_view reason) {
  for (const auto& t : taps_) t->close(reason);
}

}  // namespace orv_rec::textlog
