// The structured logging facade every subsystem writes through: an event has a
// level, a target, a message and name=value fields.
//
//   orv_diag::info("orv_ssh::connect", "connected", {{"host", host}, {"port", port}});
//
// The target names the code that logs: a module path such as "orv_ssh::connect"
// (shown as "ssh.connect") or a short name. Fields borrow their values; nothing
// is copied or formatted unless the event passes the filter, which costs one
// byte comparison for a level above the filter's highest verbosity. Guard
// expensive field values with enabled().
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orv_diag {

// Ordered from least to most verbose; the value is the verbosity rank.
enum class EventLevel : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// A value already in its debug form (for example an error's description or a
// quoted text). Its text is written unquoted unless it needs quotes.
struct DebugText {
  std::string_view text;
};
inline DebugText dbg(std::string_view text) { return DebugText{text}; }

class FieldValue {
 public:
  enum class Kind : std::uint8_t { Text, I64, U64, F64, Bool, Debug };

  FieldValue(std::string_view v) : kind_(Kind::Text), text_(v) {}
  FieldValue(const char* v) : kind_(Kind::Text), text_(v) {}
  FieldValue(const std::string& v) : kind_(Kind::Text), text_(v) {}
  FieldValue(DebugText v) : kind_(Kind::Debug), text_(v.text) {}
  template <std::same_as<bool> B>
  FieldValue(B v) : kind_(Kind::Bool), b_(v) {}
  template <std::signed_integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  FieldValue(I v) : kind_(Kind::I64), i_(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral U>
    requires(!std::same_as<U, bool> && !std::same_as<U, char>)
  FieldValue(U v) : kind_(Kind::U64), u_(static_cast<std::uint64_t>(v)) {}
  template <std::floating_point F>
  FieldValue(F v) : kind_(Kind::F64), f_(static_cast<double>(v)) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }  // Text and Debug
  std::int64_t i64() const { return i_; }
  std::uint64_t u64() const { return u_; }
  double f64() const { return f_; }
  bool boolean() const { return b_; }

 private:
  Kind kind_;
  std::string_view text_;
  union {
    std::int64_t i_ = 0;
    std::uint64_t u_;
    double f_;
    bool b_;
  };
};

struct Field {
  std::string_view name;
  FieldValue value;
};

using FieldList = std::initializer_list<Field>;

// Whether an event of this level and target would be written now.
bool enabled(EventLevel level, std::string_view target) noexcept;

// Records the event when it passes the filter; never waits for the disk.
void event(EventLevel level, std::string_view target, std::string_view message,
           FieldList fields = {});

inline void error(std::string_view target, std::string_view message, FieldList fields = {}) {
  event(EventLevel::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, FieldList fields = {}) {
  event(EventLevel::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, FieldList fields = {}) {
  event(EventLevel::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, FieldList fields = {}) {
  event(EventLevel::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, FieldList fields = {}) {
  event(EventLevel::Trace, target, message, fields);
}

}  // namespace orv_diag
