// The language a model is asked to answer in, which also decides the form of
// the marks that redaction writes into text sent to the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv_ai {

// What a numbered pseudonym stands for.
enum class MarkKind { Ip, Host, Email };

class Lang {
 public:
  enum class Tag { Ko, En, Other };

  static Lang ko() { return Lang(Tag::Ko, {}); }
  static Lang en() { return Lang(Tag::En, {}); }
  // Another language, known by its English name ("Japanese").
  static Lang other(std::string_view english_name) { return Lang(Tag::Other, english_name); }

  // "ko-KR", " KO ", "ko_kr" give Ko; "pt-BR" Other Portuguese; unknown
  // or malformed codes En.
  static Lang from_code(std::string_view code);

  Tag tag() const { return tag_; }
  // The English name of an Other language; empty for Ko and En.
  const std::string& name() const { return name_; }

  // "Answer in <name>." for Other, nothing for Ko and En.
  std::optional<std::string> answer_line() const;
  // The text, and for Other a line feed and the answer line after it.
  std::string with_answer_line(std::string_view text) const;

  // "[IP-1]", "[서버-2]", "[server-2]", "[mail-3]": Korean labels for Ko only.
  std::string numbered_mark(MarkKind kind, std::uint64_t number) const;
  // "[가림:<ko>]" for Ko, "[redacted:<en>]" otherwise.
  std::string redacted_mark(std::string_view ko_label, std::string_view en_label) const;

  bool operator==(const Lang&) const = default;

 private:
  Lang(Tag tag, std::string_view name) : tag_(tag), name_(name) {}

  Tag tag_;
  std::string name_;
};

}  // namespace orv_ai
