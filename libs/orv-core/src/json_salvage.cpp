#include "orv_core/json_salvage.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "orv_core/utf8.hpp"

namespace orv_core::json_salvage {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// Past the closing quote of the string that opens at `i`.
std::size_t string_end(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return npos;
}

// Past the value that starts at `i`, found by its delimiters alone; npos when
// the text ends first or a bracket does not match. A bare literal or number
// that runs to the end of the text may be cut short, so it counts as ended.
std::size_t value_end(std::string_view s, std::size_t i) {
  if (i >= s.size()) return npos;
  const char first = s[i];
  if (first == '"') return string_end(s, i);
  if (first == '{' || first == '[') {
    std::vector<char> closers;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = string_end(s, i);
        if (i == npos) return npos;
        continue;
      }
      if (c == '{' || c == '[') {
        closers.push_back(c == '{' ? '}' : ']');
      } else if (c == '}' || c == ']') {
        if (closers.empty() || closers.back() != c) return npos;
        closers.pop_back();
        if (closers.empty()) return i + 1;
      }
      ++i;
    }
    return npos;
  }
  if (first == '}' || first == ']' || first == ',' || first == ':') return npos;
  while (i < s.size() && !is_space(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ':') ++i;
  return i >= s.size() ? npos : i;
}

std::optional<Json> read_value(std::string_view s, std::size_t from, std::size_t to) {
  auto value = json::parse(s.substr(from, to - from));
  if (!value) return std::nullopt;
  return std::move(*value);
}

class Reader {
 public:
  Reader(std::string_view text, std::span<const std::string_view> lists, Salvage& out)
      : s_(text), lists_(lists), out_(out), members_(out.doc) {}

  void object() {
    i_ = skip_space(s_, 0);
    if (i_ >= s_.size() || s_[i_] != '{') return cut();
    ++i_;
    for (;;) {
      i_ = skip_space(s_, i_);
      if (i_ >= s_.size()) return cut();
      if (s_[i_] == '}') return;
      if (!member()) return cut();
      i_ = skip_space(s_, i_);
      if (i_ >= s_.size()) return cut();
      if (s_[i_] == '}') return;
      if (s_[i_] != ',') return cut();
      ++i_;
    }
  }

 private:
  void cut() { out_.cut = true; }

  // One member; false where reading has to stop.
  bool member() {
    if (s_[i_] != '"') return false;
    const std::size_t key_end = string_end(s_, i_);
    if (key_end == npos) return false;
    const auto key = read_value(s_, i_, key_end);
    if (!key || !key->is_string()) return false;
    i_ = skip_space(s_, key_end);
    if (i_ >= s_.size() || s_[i_] != ':') return false;
    i_ = skip_space(s_, i_ + 1);
    const std::string& name = key->get_ref<const std::string&>();
    if (i_ < s_.size() && s_[i_] == '[' && std::ranges::find(lists_, name) != lists_.end()) return list(name);
    const std::size_t end = value_end(s_, i_);
    if (end == npos) return false;
    if (auto value = read_value(s_, i_, end)) {
      members_[name] = std::move(*value);
    } else {
      ++out_.lost;
    }
    i_ = end;
    return true;
  }

  // A list member element by element; what read is kept even when the list
  // breaks off.
  bool list(const std::string& name) {
    Json& items = members_[name] = Json::array();
    ++i_;
    for (;;) {
      i_ = skip_space(s_, i_);
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ']') break;
      const std::size_t end = value_end(s_, i_);
      if (end == npos) return false;
      if (auto value = read_value(s_, i_, end)) {
        items.push_back(std::move(*value));
      } else {
        ++out_.lost;
      }
      i_ = skip_space(s_, end);
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ']') break;
      if (s_[i_] != ',') return false;
      ++i_;
    }
    ++i_;
    return true;
  }

  std::string_view s_;
  std::span<const std::string_view> lists_;
  Salvage& out_;
  json::ObjectWriter members_;  // ordered_json finds keys by scanning
  std::size_t i_ = 0;
};

}  // namespace

Salvage salvage_object(std::string_view bytes, std::span<const std::string_view> lists) {
  Salvage out;
  const std::string text = utf8::lossy(bytes);
  out.replaced = text != bytes;
  Reader(text, lists, out).object();
  return out;
}

}  // namespace orv_core::json_salvage
