// The reader of a server-sent event stream: body bytes in, the data text of
// each event out. Only "data:" lines are kept; other fields and comments are
// dropped. A line is the bytes up to a line feed; carriage returns before it
// are dropped, a carriage return alone ends nothing.
#pragma once

#include <string>
#include <string_view>

#include "orv_core/utf8.hpp"

namespace orv_ai::http::sse {

class Reader {
 public:
  // Calls `on_data(std::string_view)` for each event the bytes complete.
  // False once a line was not valid UTF-8; nothing is read after it.
  template <class F>
  bool feed(std::string_view bytes, F&& on_data) {
    while (!failed_ && !bytes.empty()) {
      const auto lf = bytes.find('\n');
      if (lf == std::string_view::npos) {
        partial_.append(bytes);
        return true;
      }
      if (partial_.empty()) {
        line(bytes.substr(0, lf + 1), on_data);
      } else {
        partial_.append(bytes.substr(0, lf + 1));
        line(partial_, on_data);
        partial_.clear();
      }
      bytes.remove_prefix(lf + 1);
    }
    return !failed_;
  }

  // The end of the body: a last line without a line feed, then what is
  // pending. False when that line was not valid UTF-8.
  template <class F>
  bool finish(F&& on_data) {
    if (failed_) return false;
    if (!partial_.empty()) {
      line(partial_, on_data);
      partial_.clear();
    }
    if (!failed_ && !pending_.empty()) {
      on_data(std::string_view(pending_));
      pending_.clear();
    }
    return !failed_;
  }

  // Bytes held for a line not yet ended.
  std::size_t buffered() const { return partial_.size() + pending_.size(); }

 private:
  template <class F>
  void line(std::string_view text, F& on_data) {
    if (!orv_core::utf8::is_valid(text)) {
      failed_ = true;
      return;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) {
      if (!pending_.empty()) {
        on_data(std::string_view(pending_));
        pending_.clear();
      }
      return;
    }
    if (!text.starts_with("data:")) return;
    text.remove_prefix(5);
    if (text.starts_with(' ')) text.remove_prefix(1);
    if (!pending_.empty()) pending_.push_back('\n');
    pending_.append(text);
  }

  std::string partial_;
  std::string pending_;
  bool failed_ = false;
};

}  // namespace orv_ai::http::sse
