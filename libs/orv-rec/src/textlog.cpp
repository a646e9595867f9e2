#include "orv_rec/textlog.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <unicode/uchar.h>

#include "fsio.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_rec/names.hpp"
#include "orv_rec/recording.hpp"
#include "orv_rec/redact.hpp"

namespace orv_rec::textlog {
namespace {

bool white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    out += orv_core::utf8::decode_at(text, i, len);
    i += len;
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) orv_core::utf8::append(out, c);
  return out;
}

std::string two(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::string year(int y) {
  std::string s = std::to_string(y < 0 ? -y : y);
  while (s.size() < 4) s.insert(s.begin(), '0');
  return y < 0 ? "-" + s : s;
}

std::string stamp_of(const std::tm& t) {
  return "[" + year(t.tm_year + 1900) + "-" + two(t.tm_mon + 1) + "-" + two(t.tm_mday) + " " +
         two(t.tm_hour) + ":" + two(t.tm_min) + ":" + two(t.tm_sec) + "] ";
}

std::tm system_local() {
  const time_t now = ::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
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
    if (v > (UINT64_MAX - d) / 10) return 1;
    v = v * 10 + d;
  }
  return v == 0 ? 1 : v;
}

void LineBuilder::print(char32_t c) {
  if (cursor_ < line_.size()) {
    line_[cursor_] = c;
  } else {
    line_.push_back(c);
  }
  ++cursor_;
}

void LineBuilder::pad_to_cursor() {
  if (!alt_ && cursor_ > line_.size()) line_.append(cursor_ - line_.size(), U' ');
}

std::string LineBuilder::take_line() {
  std::size_t end = line_.size();
  while (end > 0 && white(line_[end - 1])) --end;
  std::string out = encode(std::u32string_view(line_).substr(0, end));
  line_.clear();
  cursor_ = 0;
  return out;
}

void LineBuilder::final_char(char32_t c) {
  st_ = St::Ground;
  if (!params_.empty() && params_.front() == '?') {
    if (c != 'h' && c != 'l') return;
    std::string_view rest = std::string_view(params_).substr(1);
    while (true) {
      const auto semi = rest.find(';');
      const std::string_view field = rest.substr(0, semi);
      if (field == "1047" || field == "1049" || field == "47") {
        alt_ = c == 'h';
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
      cursor_ = std::min(kMaxColumn, cursor_ + static_cast<std::size_t>(
                                             std::min<std::uint64_t>(n, kMaxColumn)));
      break;
    case 'D':
      cursor_ = n >= cursor_ ? 0 : cursor_ - static_cast<std::size_t>(n);
      break;
    case 'G':
      cursor_ = static_cast<std::size_t>(std::min<std::uint64_t>(n - 1, kMaxColumn));
      break;
    case 'K':
      if (params_.empty() || params_ == "0") {
        if (cursor_ <= line_.size()) line_.resize(cursor_);
      } else if (params_ == "2") {
        line_.clear();
        cursor_ = 0;
      }
      break;
    default:
      break;
  }
  pad_to_cursor();
}

void LineBuilder::put(char32_t c, std::vector<std::string>& lines) {
  if (c == U'\\') {
    switch (st_) {
      case St::Ground: break;
      case St::Escape:
      case St::EscInter:
      case St::StrEsc: st_ = St::Ground; return;
      case St::Csi: ++seq_count_; final_char(c); return;
      case St::Str:
        if (++seq_count_ > 4096) st_ = St::Ground;
        return;
    }
  }
  if (st_ == St::StrEsc) {
    st_ = St::Escape;
    seq_count_ = 0;
  }
  switch (st_) {
    case St::Escape:
      st_ = St::Ground;
      if (c >= 0x20 && c <= 0x5F) {
        if (std::u32string_view(U" #%()*+-./").find(c) != std::u32string_view::npos) {
          st_ = St::EscInter;
        } else if (std::u32string_view(U"PX]^_").find(c) != std::u32string_view::npos) {
          st_ = St::Str;
        } else if (c == U'[') {
          st_ = St::Csi;
          params_.clear();
        }
      }
      return;
    case St::EscInter: st_ = St::Ground; return;
    case St::Csi:
      ++seq_count_;
      if (c >= 0x40 && c <= 0x7E) {
        final_char(c);
      } else if (seq_count_ > 4096) {
        st_ = St::Ground;
      } else {
        orv_core::utf8::append(params_, c);
      }
      return;
    case St::Str:
      ++seq_count_;
      if (c == 0x07) st_ = St::Ground;
      else if (c == 0x1B) st_ = St::StrEsc;
      else if (seq_count_ > 4096) st_ = St::Ground;
      return;
    case St::StrEsc:
    case St::Ground: break;
  }
  switch (c) {
    case 0x08:
      if (cursor_ > 0) --cursor_;
      return;
    case 0x09:
      if (!alt_) print(c);
      return;
    case 0x0A:
      if (alt_) {
        line_.clear();
        cursor_ = 0;
      } else {
        lines.push_back(take_line());
      }
      return;
    case 0x0D: cursor_ = 0; return;
    case 0x1B:
      st_ = St::Escape;
      seq_count_ = 0;
      return;
    default: break;
  }
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return;
  if (!alt_) print(c);
}

std::vector<std::string> LineBuilder::feed(std::string_view text) {
  std::vector<std::string> lines;
  for (char32_t c : decode(text)) put(c, lines);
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
        --i;  // the next character is copied on its own
    }
  }
  return out;
}

std::string path_safe(std::string_view text) {
  std::u32string chars = decode(text);
  for (char32_t& c : chars) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) ||
        std::u32string_view(U"\\/:*?<>|\"").find(c) != std::u32string_view::npos) {
      c = U'_';
    }
  }
  std::size_t b = 0, e = chars.size();
  while (b < e && (white(chars[b]) || chars[b] == U'.')) ++b;
  while (e > b && (white(chars[e - 1]) || chars[e - 1] == U'.')) --e;
  return encode(std::u32string_view(chars).substr(b, e - b));
}

std::string log_file_name(std::string_view pattern, std::string_view name, std::string_view host,
                          std::string_view user, const std::tm& local) {
  std::u32string chars = decode(path_safe(expand_pattern(pattern, name, host, user, local)));
  if (chars.size() > 150) chars.resize(150);
  while (!chars.empty() && (chars.back() == U'.' || chars.back() == U' ')) chars.pop_back();
  std::string out = chars.empty() ? std::string("session") : encode(chars);
  return out + ".log";
}

std::expected<UniqueFile, IoError> unique_path(const std::filesystem::path& folder,
                                               std::string_view file_name) {
  const std::string_view stem =
      file_name.ends_with(".log") ? file_name.substr(0, file_name.size() - 4) : file_name;
  auto try_create = [](const std::filesystem::path& p) {
    return orv_core::UniqueFd(
        ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  };
  const std::filesystem::path first = folder / std::string(file_name);
  for (int n = 1; n <= 99; ++n) {
    const auto p = n == 1 ? first : folder / (std::string(stem) + "_" + std::to_string(n) + ".log");
    orv_core::UniqueFd fd = try_create(p);
    if (fd) return UniqueFile{p, std::move(fd)};
    if (errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
  }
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
  std::optional<std::string> pending_stamp;

  // Hand-over to the writer, under `wmu`.
  std::mutex wmu;
  std::condition_variable wcv;
  std::condition_variable done_cv;
  std::string queued;
  std::uint64_t in_flight = 0;
  std::uint64_t handed = 0;   // bytes handed over so far
  std::uint64_t settled = 0;  // bytes written or discarded
  bool stopping = false;
  bool dead = false;  // write error or backlog: nothing more is written
  bool finished = false;
  orv_core::UniqueFd fd;
  std::thread thread;

  std::string stamp_now() const { return stamp_of(clock()); }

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
  void write_lines(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::string buf;
    bool first = true;
    for (const auto& line : lines) {
      if (timestamps) {
        if (first && pending_stamp) {
          buf += *pending_stamp;
          pending_stamp.reset();
        } else {
          buf += stamp_now();
        }
      }
      first = false;
      buf += line;
      buf += '\n';
    }
    bool too_slow = false;
    {
      std::lock_guard lock(wmu);
      if (dead || stopping) return;
      queued += buf;
      handed += buf.size();
      too_slow = queued.size() + in_flight > recorder::kBacklogLimit;
      wcv.notify_one();
    }
    if (too_slow) fail(IoError::message(orv_i18n::Msg("be.rec.tooSlow").render()));
  }

  void run() {
    for (;;) {
      std::string taken;
      {
        std::unique_lock lock(wmu);
        wcv.wait(lock, [&] { return !queued.empty() || stopping; });
        if (queued.empty() || dead) break;
        taken.swap(queued);
        in_flight = taken.size();
      }
      const std::error_code ec =
          write ? write(fd.get(), taken) : fsio::write_all(fd.get(), taken);
      {
        std::lock_guard lock(wmu);
        in_flight = 0;
        if (!dead) settled += taken.size();
        done_cv.notify_all();
      }
      if (ec) fail(IoError{ec, {}});
    }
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
  if (!clock) clock = &system_local;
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
  c.timestamps = options.timestamps;
  c.clock = std::move(clock);
  c.on_error = std::move(on_error);
  c.write = std::move(write);
  try {
    c.thread = std::thread([core = log->core_] {
      pthread_setname_np(pthread_self(), "orv-textlog");
      core->run();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(TextLogError{c.path, IoError{e.code(), {}}});
  }
  return log;
}

TextLog::~TextLog() {
  close("");
  if (core_->thread.joinable()) core_->thread.join();
}

void TextLog::output(std::string_view text) {
  Core& c = *core_;
  std::lock_guard lock(c.mu);
  c.redactor.output(text);
  std::string kept;
  if (c.redactor.in_secret()) {
    for (char ch : text) {
      if (ch == '\r' || ch == '\n') kept += ch;
    }
    text = kept;
  }
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view piece = nl == std::string_view::npos ? text : text.substr(0, nl + 1);
    text.remove_prefix(piece.size());
    if (c.timestamps && !c.pending_stamp && c.builder.line_empty()) c.pending_stamp = c.stamp_now();
    std::vector<std::string> lines = c.builder.feed(piece);
    if (c.builder.line_empty() && lines.empty()) c.pending_stamp.reset();
    c.write_lines(lines);
  }
}

void TextLog::input(std::string_view text) {
  Core& c = *core_;
  std::lock_guard lock(c.mu);
  const std::string recorded = c.redactor.input(text);
  if (recorded.find(redact::kMarker) == std::string::npos) return;
  if (c.timestamps && !c.pending_stamp && c.builder.line_empty()) c.pending_stamp = c.stamp_now();
  if (c.builder.alternate_screen()) return;
  for (char ch : redact::kMarker) c.builder.print(static_cast<char32_t>(ch));
}

void TextLog::close(std::string_view) {
  Core& c = *core_;
  {
    std::lock_guard lock(c.mu);
    const std::string line = c.builder.take_line();
    if (!line.empty()) c.write_lines({line});
  }
  std::lock_guard lock(c.wmu);
  c.stopping = true;
  c.wcv.notify_all();
}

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
