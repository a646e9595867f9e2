// SecureCRT's two session forms into one list of sessions: .ini session files
// by their typed lines, and Export Settings XML by its key elements.
#include <optional>

#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/portability/sources/securecrt.hpp"
#include "orv_store/text.hpp"
#include "xml_walk.hpp"

namespace orv_store::portability::sources::securecrt {

namespace {

using orv_core::ascii::iequal;
using Kind = xml::Event::Kind;

// An optional "+" and hexadecimal digits within 32 bits, after trimming.
std::optional<std::uint32_t> hex_number(std::string_view text) {
  std::string_view t = orv_core::utf8::trim_white_space(text);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : t) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    v = v * 16 + d;
    // Checked per digit, so v fits 32 bits before the next multiplication and the 64-bit sum can't
    // wrap. "00000016" gives 22, and leading zeros may run to any length.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Presence is enough: an empty value still marks a session, and build decides what to do with it.
// Files or keys with none of the three are folders or other settings.
bool is_session(const Raw& r) {
  return r.strings.contains("Hostname") || r.strings.contains("Protocol Name") || r.strings.contains("Com Port");
}

// Steps back by whole characters, not bytes, so a multi-byte character is never cut in half; a
// text shorter than n becomes empty.
std::string_view without_last_chars(std::string_view s, int n) {
  std::size_t end = s.size();
  for (int i = 0; i < n && end > 0; ++i) orv_store::text::decode_prev(s, end);
  return s.substr(0, end);
}

std::string_view strip_quotes(std::string_view s) {
  while (s.starts_with('"')) s.remove_prefix(1);
  while (s.ends_with('"')) s.remove_suffix(1);
  return s;
}

// Three of these letters have no branch in read_ini. They are recognised so that such a line ends
// a multi-line value instead of being added to it.
bool type_letter(char c) {
  return c == 'A' || c == 'B' || c == 'D' || c == 'M' || c == 'S' || c == 'Z';
}

// A value element of the XML form being read.
struct Value {
  std::string tag;
  std::string name;
  std::string text;
};

// A key element that is still open. Values go to the innermost one, and the names of the enclosing
// ones become the folder path.
struct Frame {
  std::string name;
  Raw raw;
};

std::string name_attribute(const xml::Event& e) {
  for (const xml::Attribute& a : e.attributes) {
    if (a.name == "name") return std::string(a.value);
  }
  return {};
}

void store_value(Raw& raw, Value v) {
  if (v.tag == "dword") {
    // Text that isn't a hexadecimal number leaves the value absent, and elements with unlisted
    // tags are dropped.
    if (auto n = hex_number(v.text)) raw.dwords[v.name] = *n;
  } else if (v.tag == "string") {
    raw.strings[v.name] = std::move(v.text);
  } else if (v.tag == "multi" || v.tag == "multistring" || v.tag == "multi_string") {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
      const std::size_t nl = v.text.find('\n', start);
      std::string_view line = std::string_view(v.text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (const std::string_view t = orv_core::utf8::trim_white_space(line); !t.empty()) lines.emplace_back(t);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    raw.multis[v.name] = std::move(lines);
  }
}

}  // namespace

std::optional<Raw> read_ini(const SourceFile& file) {
  Raw raw;
  raw.name = std::string(without_last_chars(file.name(), 4));
  // These two names hold defaults and folder data rather than a session.
  if (!raw.name.empty() && (iequal(raw.name, "default") || iequal(raw.name, "__folderdata__"))) return std::nullopt;
  raw.path = file.dirs();
  // Dropping a leading "Sessions" folder gives the same paths as parse_xml, which starts them
  // below the key of that name.
  if (!raw.path.empty() && iequal(raw.path.front(), "sessions")) raw.path.erase(raw.path.begin());

  const std::string text = decode_text(file.bytes);
  std::optional<std::string> multi;
  std::size_t start = 0;
  for (bool more = true; more;) {
    const std::size_t nl = text.find('\n', start);
    more = nl != std::string::npos;
    std::string_view line = std::string_view(text).substr(start, more ? nl - start : std::string::npos);
    // On the last line nl is npos and this wraps to 0, which does no harm because more is already
    // false and the loop ends.
    start = nl + 1;
    while (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t lead = 0;
    while (lead < line.size()) {
      std::size_t at = lead;
      // Decoded a character at a time so that Unicode white space at the front is skipped as well.
      // At the end only "\r" was removed, so values keep their trailing spaces.
      if (!orv_store::text::is_unicode_ws(orv_store::text::decode_next(line, at))) break;
      lead = at;
    }
    line.remove_prefix(lead);

    if (line.size() >= 2 && line[1] == ':' && type_letter(line[0])) {
      // Done before the line is checked further, so even a malformed typed line closes the
      // multi-line value above it.
      multi.reset();
      if (line.size() < 3 || line[2] != '"') continue;
      // In S:"Hostname"=gate the name starts at offset 3 and runs up to the quote before "=", and
      // the rest of the line, "gate", is the value as written.
      const std::size_t pair = line.find("\"=", 3);
      if (pair == std::string_view::npos) continue;
      const std::string name(line.substr(3, pair - 3));
      const std::string_view value = line.substr(pair + 2);
      switch (line[0]) {
        case 'S':
          raw.strings[name] = std::string(value);
          break;
        case 'D':
          if (auto n = hex_number(value)) raw.dwords[name] = *n;
          break;
        case 'Z':
          // Clearing creates the entry even if no lines follow, and makes a repeated name start
          // over. The text after "=" is not used; the lines run until the next typed line.
          raw.multis[name].clear();
          multi = name;
          break;
        default:
          break;
      }
      continue;
    }
    if (multi && !line.empty()) raw.multis[*multi].emplace_back(strip_quotes(line));
  }
  if (!is_session(raw)) return std::nullopt;
  return raw;
}

// Keeps a stack of open key elements and at most one open value. A session is emitted when its key
// closes, because its values are complete only then, so sessions nested in another key come out
// before it.
std::vector<Raw> parse_xml(std::string_view text) {
  std::vector<Raw> out;
  std::vector<Frame> stack;
  std::optional<Value> open;
  xml::Walk walk(text);
  for (;;) {
    const xml::Event e = walk.next();
    switch (e.kind) {
      case Kind::Start:
        if (e.name == "key") {
          stack.push_back(Frame{name_attribute(e), {}});
        } else if (!stack.empty()) {
          // A nested element replaces the value being read, so the inner one is stored and the
          // outer one is dropped. Elements outside a key are ignored.
          open = Value{std::string(e.name), name_attribute(e), {}};
        }
        break;
      case Kind::Text:
        if (open) open->text += e.text;
        break;
      case Kind::Reference:
        if (auto c = xml::reference_text(e.name, false); c && open) open->text += *c;
        break;
      case Kind::End:
        if (e.name == "key") {
          if (stack.empty()) break;
          Frame frame = std::move(stack.back());
          stack.pop_back();
          // The stack size stands for "not found". The key itself is already popped, so "Sessions"
          // can't count as its own parent.
          std::size_t sessions = stack.size();
          for (std::size_t i = 0; i < stack.size(); ++i) {
            if (stack[i].name == "Sessions") {
              sessions = i;
              break;
            }
          }
          if (sessions == stack.size() || !is_session(frame.raw) || frame.name == "__FolderData__" ||
              iequal(frame.name, "default")) {
            break;
          }
          frame.raw.name = std::move(frame.name);
          // With "Sessions", "Work" and "Lab" open, closing "gate" gives the path Work, Lab and
          // the name gate.
          for (std::size_t i = sessions + 1; i < stack.size(); ++i) frame.raw.path.push_back(stack[i].name);
          out.push_back(std::move(frame.raw));
        } else if (open) {
          Value v = std::move(*open);
          open.reset();
          if (!stack.empty()) store_value(stack.back().raw, std::move(v));
        }
        break;
      case Kind::Error:
      case Kind::Finished:
        // A broken document still yields the sessions whose keys were closed before the error.
        return out;
      default:
        break;
    }
  }
}

ParsedSource parse(const SourceFiles& files) {
  Builder b;
  b.warnings = files.warnings;
  std::vector<Raw> records;
  for (const SourceFile& f : files.files) {
    const std::string lower = orv_store::text::to_lower(f.path);
    if (lower.ends_with(".xml")) {
      const std::string text = decode_text(f.bytes);
      // XML files without this marker belong to something else and are passed over without a
      // warning.
      if (text.find("<VanDyke") == std::string::npos) continue;
      for (Raw& r : parse_xml(text)) records.push_back(std::move(r));
    } else if (lower.ends_with(".ini")) {
      if (auto r = read_ini(f)) records.push_back(std::move(*r));
    }
  }
  if (records.empty()) {
    b.warnings.push_back(orv_i18n::Msg("be.store.import.securecrtNone").render());
    return std::move(b).finish();
  }
  build(b, std::move(records));
  return std::move(b).finish();
}

}  // namespace orv_store::portability::sources::securecrt
