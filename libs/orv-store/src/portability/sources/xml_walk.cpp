// The XML walk over pugixml's tree of the text. The text is parsed in place in
// a wiping buffer (a site manager file holds passwords); references are not
// expanded and no document type is processed, so a declared entity stays an
// unresolved reference. After a read error the tree holds what was parsed
// before it, and the source text tells which of its last elements were still
// open.
#include "xml_walk.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <deque>
#include <unordered_set>
#include <vector>

#include "orv_core/secret.hpp"
#include "orv_core/utf8.hpp"

namespace orv_store::portability::sources::xml {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The offset of the ">" that ends the start tag whose name begins at `at`,
// quoted attribute values skipped; kNone when it does not end before `limit`.
std::size_t tag_end(std::string_view text, std::size_t at, std::size_t limit) {
  char quote = 0;
  for (std::size_t i = at; i < limit && i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return kNone;
}

// The complete end tags in [from, limit), comments, CDATA sections and
// processing instructions skipped.
std::size_t end_tags_between(std::string_view text, std::size_t from, std::size_t limit) {
  std::size_t count = 0;
  std::size_t i = from;
  const std::string_view part = text.substr(0, std::min(limit, text.size()));
  while ((i = part.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = part.substr(i);
    std::string_view close;
    if (rest.starts_with("<!--")) {
      close = "-->";
    } else if (rest.starts_with("<![CDATA[")) {
      close = "]]>";
    } else if (rest.starts_with("<?")) {
      close = "?>";
    } else if (rest.starts_with("</")) {
      close = ">";
    } else {
      break;
    }
    const std::size_t end = part.find(close, i + 2);
    if (end == std::string_view::npos) break;
    if (close == ">") ++count;
    i = end + close.size();
  }
  return count;
}

std::string where(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

pugi::xml_node last_element_child(pugi::xml_node n) {
  for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling()) {
    if (c.type() == pugi::node_element) return c;
  }
  return {};
}

}  // namespace

struct Walk::State {
  std::string_view source;
  orv_core::SecretBytes buffer;
  pugi::xml_document doc;

  std::optional<std::string> error;   // description, for after the last event
  std::unordered_set<const void*> open;  // elements whose end tag was not read
  const void* incomplete = nullptr;   // an element whose start tag was cut off

  std::vector<pugi::xml_node> stack;  // entered elements
  pugi::xml_node cursor;              // the next node to visit
  bool done = false;

  // The character data being split into texts and references.
  std::string_view pending;
  std::vector<Attribute> attributes;
  std::deque<std::string> owned;  // this event's own texts (stable addresses)

  std::string_view valid(std::string_view s) {
    if (orv_core::utf8::is_valid(s)) return s;
    owned.push_back(orv_core::utf8::lossy(s));
    return owned.back();
  }

  std::size_t offset_of(pugi::xml_node n) const {
    const std::ptrdiff_t at = n.offset_debug();
    return at < 0 ? kNone : static_cast<std::size_t>(at);
  }

  bool empty_tag(pugi::xml_node n) const {
    const std::size_t at = offset_of(n);
    if (at == kNone) return false;
    const std::size_t end = tag_end(source, at, source.size());
    return end != kNone && end > at && source[end - 1] == '/';
  }

  // pugixml places an error met at the end of the text on its last
  // character, so what ends at the error's own offset was read.
  void mark_open(std::size_t error_offset) {
    ++error_offset;
    pugi::xml_node last;
    for (pugi::xml_node n = last_element_child(doc); n; n = last_element_child(n)) last = n;
    if (!last) return;
    std::vector<pugi::xml_node> chain;  // innermost first
    const std::size_t at = offset_of(last);
    const std::size_t end = at == kNone ? kNone : tag_end(source, at, error_offset);
    std::size_t closed = 0;
    if (end == kNone) {
      incomplete = last.internal_object();
    } else {
      if (source[end - 1] != '/') chain.push_back(last);
      closed = end_tags_between(source, end + 1, error_offset);
    }
    for (pugi::xml_node p = last.parent(); p && p.type() == pugi::node_element; p = p.parent()) chain.push_back(p);
    for (std::size_t i = closed; i < chain.size(); ++i) open.insert(chain[i].internal_object());
  }

  Event fail(std::string text) {
    done = true;
    owned.push_back(std::move(text));
    return Event{Event::Kind::Error, {}, owned.back(), {}};
  }

  Event split_pending() {
    const std::size_t amp = pending.find('&');
    if (amp != 0) {
      const std::string_view text = pending.substr(0, amp);
      pending.remove_prefix(amp == std::string_view::npos ? pending.size() : amp);
      return Event{Event::Kind::Text, {}, valid(text), {}};
    }
    const std::size_t semi = pending.find(';');
    const std::string_view name = pending.substr(1, semi == std::string_view::npos ? 0 : semi - 1);
    if (semi == std::string_view::npos || name.empty() ||
        name.find_first_of(" \t\r\n&") != std::string_view::npos) {
      const std::size_t offset = static_cast<std::size_t>(pending.data() - reinterpret_cast<const char*>(buffer.data()));
      return fail("A reference has no name closed by ';'" + where(source, offset));
    }
    pending.remove_prefix(semi + 1);
    return Event{Event::Kind::Reference, valid(name), {}, {}};
  }

  Event tag(Event::Kind kind, pugi::xml_node n) {
    for (const pugi::xml_attribute a : n.attributes()) {
      const std::string_view value = a.value();
      const bool replaced = !orv_core::utf8::is_valid(value);
      attributes.push_back({valid(a.name()), valid(value), replaced});
    }
    return Event{kind, valid(n.name()), {}, attributes};
  }

  Event step() {
    if (!pending.empty()) return split_pending();
    for (;;) {
      if (!cursor) {
        if (stack.empty()) {
          if (error) return fail(std::move(*error));
          done = true;
          return Event{};
        }
        const pugi::xml_node n = stack.back();
        stack.pop_back();
        if (open.contains(n.internal_object())) return fail(std::move(error).value_or(std::string()));
        cursor = n.next_sibling();
        return Event{Event::Kind::End, valid(n.name()), {}, {}};
      }
      const pugi::xml_node n = cursor;
      switch (n.type()) {
        case pugi::node_element:
          if (n.internal_object() == incomplete) return fail(std::move(error).value_or(std::string()));
          if (stack.size() >= kMaxDepth) {
            return fail("Elements are nested more than " + std::to_string(kMaxDepth) + " levels deep" +
                        where(source, offset_of(n)));
          }
          if (!n.first_child() && empty_tag(n)) {
            cursor = n.next_sibling();
            return tag(Event::Kind::Empty, n);
          }
          stack.push_back(n);
          cursor = n.first_child();
          return tag(Event::Kind::Start, n);
        case pugi::node_pcdata:
          cursor = n.next_sibling();
          pending = n.value();
          if (!pending.empty()) return split_pending();
          continue;
        case pugi::node_cdata:
          cursor = n.next_sibling();
          return Event{Event::Kind::Cdata, {}, valid(n.value()), {}};
        case pugi::node_comment:
        case pugi::node_pi:
        case pugi::node_declaration:
          cursor = n.next_sibling();
          return Event{Event::Kind::Markup, {}, {}, {}};
        default:
          cursor = n.next_sibling();
          continue;
      }
    }
  }
};

Walk::Walk(std::string_view text, bool normalize_attributes) : s_(std::make_unique<State>()) {
  State& s = *s_;
  s.source = text;
  // XML has no NUL character, and pugixml would end the text at one.
  const std::size_t nul = text.find('\0');
  const std::string_view parsed = text.substr(0, nul);
  // One NUL past the text: pugixml takes the buffer's last byte for its own
  // end mark, which would otherwise cut the last character of a text that
  // ends without its end tags.
  s.buffer = orv_core::SecretBytes(parsed.size() + 1);
  std::copy(parsed.begin(), parsed.end(), s.buffer.data());
  unsigned flags = pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration |
                   pugi::parse_ws_pcdata | pugi::parse_eol;
  if (normalize_attributes) flags |= pugi::parse_wconv_attribute;
  pugi::xml_parse_result result;
  if (!parsed.empty()) {
    result = s.doc.load_buffer_inplace(s.buffer.data(), s.buffer.size(), flags, pugi::encoding_utf8);
  }
  if (!parsed.empty() && result.status != pugi::status_ok && result.status != pugi::status_no_document_element) {
    const auto offset = static_cast<std::size_t>(result.offset);
    s.error = std::string(result.description()) + where(text, offset);
    s.mark_open(offset);
  } else if (nul != std::string_view::npos) {
    s.error = "The text holds a NUL character" + where(text, nul);
  }
  s.cursor = s.doc.first_child();
}

Walk::~Walk() = default;

Event Walk::next() {
  State& s = *s_;
  s.attributes.clear();
  s.owned.clear();
  if (s.done) return Event{};
  return s.step();
}

std::optional<std::string> reference_text(std::string_view name, bool numeric) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (!numeric || !name.starts_with('#')) return std::nullopt;
  std::string_view digits = name.substr(1);
  unsigned base = 10;
  if (digits.starts_with('x') || digits.starts_with('X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + d;
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  std::string out;
  orv_core::utf8::append(out, static_cast<char32_t>(value));
  return out;
}

std::optional<std::string> resolve_references(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t amp = raw.find('&', i);
    out.append(raw.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
    if (amp == std::string_view::npos) break;
    const std::size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos) return std::nullopt;
    auto c = reference_text(raw.substr(amp + 1, semi - amp - 1), true);
    if (!c) return std::nullopt;
    out += *c;
    i = semi + 1;
  }
  return out;
}

}  // namespace orv_store::portability::sources::xml
