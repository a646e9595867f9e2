/*
 * Finds the store commands in a Lua script by reading its text, without running it. tokens_of()
 * cuts the script into names, strings and punctuation, and Reader goes over them once from front
 * to back, keeping the text of each variable as it is assigned and putting together the words of
 * each call. Branches, loops and functions are not followed: a variable has the value last
 * assigned above the place of use. A value that cannot be worked out is carried as nothing and
 * makes the call that uses it drop out.
 */
#include "redis_scripts.hpp"

#include <algorithm>
#include <map>
#include <optional>

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;

enum class Kind { Name, String, Punct };

struct Token {
  Kind kind;
  // A string's text is kept without its quotes, so only the kind tells the string "(" from the
  // punctuation.
  std::string text;
};

bool name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// The script's names (dotted ones whole), strings (escapes read) and
// punctuation ("..", and one byte of any other); comments dropped.
std::vector<Token> tokens_of(std::string_view s) {
  std::vector<Token> out;
  for (std::size_t k = 0; k < s.size();) {
    const char c = s[k];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++k;
    } else if (s.substr(k).starts_with("--")) {
      // A comment on the last line has no newline; min() turns the failed search into the script's
      // end.
      k = std::min(s.find('\n', k), s.size());
    } else if (c == '\'' || c == '"') {
      std::string text;
      std::size_t j = k + 1;
      for (; j < s.size() && s[j] != c; ++j) {
        if (s[j] == '\\' && j + 1 < s.size()) {
          const char e = s[++j];
          text.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
        } else {
          text.push_back(s[j]);
        }
      }
      out.push_back({Kind::String, std::move(text)});
      // A string left open runs to the end; k then passes the size and the loop stops.
      k = j + 1;
    } else if (s.substr(k).starts_with("..")) {
      out.push_back({Kind::Punct, ".."});
      k += 2;
    } else if (name_byte(c)) {
      // The dot is a name byte, so the scan has to stop before "..": a..b becomes the name a, the
      // joiner and the name b, while redis.call stays whole.
      std::size_t j = k;
      while (j < s.size() && name_byte(s[j]) && !s.substr(j).starts_with("..")) ++j;
      out.push_back({Kind::Name, std::string(s.substr(k, j - k))});
      k = j;
    } else {
      out.push_back({Kind::Punct, std::string(1, c)});
      ++k;
    }
  }
  return out;
}

class Reader {
 public:
  explicit Reader(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  std::vector<std::string> run() {
    while (k_ < t_.size()) {
      if (is_name("redis.call") || is_name("redis.pcall")) {
        call();
      } else if (t_[k_].kind == Kind::Name && punct_at(k_ + 1, "=") && !punct_at(k_ + 2, "=")) {
        // The second "=" is ruled out above, as x == 'a' compares and must not change x. An
        // unknown result is stored too, so an older text of the same variable is not used by
        // mistake.
        const std::string name = t_[k_].text;
        k_ += 2;
        values_[name] = expression();
      } else {
        ++k_;
      }
    }
    return std::move(out_);
  }

 private:
  bool is_name(std::string_view name) const { return t_[k_].kind == Kind::Name && t_[k_].text == name; }
  bool punct_at(std::size_t k, std::string_view p) const {
    return k < t_.size() && t_[k].kind == Kind::Punct && t_[k].text == p;
  }

  // A term joined to terms by "..": nothing when one is not known.
  std::optional<std::string> expression() {
    std::optional<std::string> value = term();
    while (punct_at(k_, "..")) {
      ++k_;
      const std::optional<std::string> more = term();
      // One unknown part makes the whole unknown, but the loop reads on so that k_ ends up after
      // the last part.
      value = value && more ? std::optional(*value + *more) : std::nullopt;
    }
    return value;
  }

  std::optional<std::string> term() {
    if (k_ >= t_.size()) return std::nullopt;
    // The token is used up even when it gives no value, so callers move forward in any case.
    const Token& tok = t_[k_++];
    if (tok.kind == Kind::String) return tok.text;
    if (tok.kind == Kind::Punct && tok.text == "(") {
      std::optional<std::string> inner = expression();
      // Anything but a plain joined term inside the brackets stops expression() before the ")",
      // and the value is given up.
      if (!punct_at(k_, ")")) return std::nullopt;
      ++k_;
      return inner;
    }
    if (tok.kind != Kind::Name) return std::nullopt;
    if ((tok.text == "string.upper" || tok.text == "string.lower") && punct_at(k_, "(")) {
      ++k_;
      std::optional<std::string> inner = expression();
      if (!punct_at(k_, ")")) return std::nullopt;
      ++k_;
      if (inner) {
        for (char& c : *inner) {
          if (tok.text == "string.upper" && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
          if (tok.text == "string.lower" && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
      }
      return inner;
    }
    // Numbers are Name tokens too, and come out unknown here unless a variable has that text.
    const auto it = values_.find(tok.text);
    return it == values_.end() ? std::nullopt : it->second;
  }

  // redis.call(WORD, ...): its words, each worked out.
  void call() {
    k_ += 1;
    if (!punct_at(k_, "(")) return;
    ++k_;
    std::string line;
    bool known = true;
    while (k_ < t_.size() && !punct_at(k_, ")")) {
      const std::optional<std::string> word = expression();
      known = known && word.has_value();
      if (word) {
        if (!line.empty()) line.push_back(' ');
        line += *word;
      }
      if (!punct_at(k_, ",")) break;
      ++k_;
    }
    // c = 'FLUSH' .. 'ALL' and then redis.call(string.lower(c)) gives "flushall".
    if (known && !line.empty()) out_.push_back(std::move(line));
  }

  std::vector<Token> t_;
  std::size_t k_ = 0;
  std::map<std::string, std::optional<std::string>, std::less<>> values_;
  std::vector<std::string> out_;
};

}  // namespace

std::vector<std::string> script_commands(std::string_view script) {
  // Without this text no call can be recognised, so such scripts skip the tokens altogether.
  if (script.find("redis.") == std::string_view::npos) return {};
  return Reader(tokens_of(script)).run();
}

}  // namespace orv_guard::detail
