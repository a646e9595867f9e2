/*
 * Checks the event stream of the XML walk: what it reports for well-formed text, where it stops in
 * damaged text, and what it leaves untouched. Most tests turn a walk into one line through
 * `events` and compare it with the expected line, so names, values, order and error position are
 * checked together. The depth and byte tests pull events by hand because they need the state
 * between calls. References come out of the walk unresolved; turning them into characters is a
 * separate step, tested at the end.
 */
#include "portability/sources/xml_walk.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace orv_store::portability::sources::xml {
namespace {

// The events of a walk as one line: <a k=v> <e/> </a> "text" &ref; cdata[..]
// markup, and !error at the end.
std::string events(std::string_view text, bool normalize = false) {
  Walk walk(text, normalize);
  std::string out;
  // The loop ends at Error or Finished, so a walk that delivered neither would hang the test.
  for (;;) {
    const Event e = walk.next();
    std::string attrs;
    for (const Attribute& a : e.attributes) attrs += " " + std::string(a.name) + "=" + std::string(a.value);
    switch (e.kind) {
      case Event::Kind::Start: out += "<" + std::string(e.name) + attrs + ">"; break;
      case Event::Kind::Empty: out += "<" + std::string(e.name) + attrs + "/>"; break;
      case Event::Kind::End: out += "</" + std::string(e.name) + ">"; break;
      case Event::Kind::Text: out += "\"" + std::string(e.text) + "\""; break;
      case Event::Kind::Cdata: out += "cdata[" + std::string(e.text) + "]"; break;
      case Event::Kind::Reference: out += "&" + std::string(e.name) + ";"; break;
      case Event::Kind::Markup: out += "markup"; break;
      // Stops at the first error; the events reported before it stay in the line.
      case Event::Kind::Error: return out + "!" + std::string(e.text);
      case Event::Kind::Finished:
        // Finished has to be repeatable: a further call must give Finished again and no new event.
        if (walk.next().kind != Event::Kind::Finished) return out + "?events after the end";
        return out;
    }
  }
}

TEST(XmlWalk, ReportsEventsAsWritten) {
  // Declarations, comments and processing instructions all count as markup. Repeated attributes
  // are both reported, references in values stay as written, and a line break of \r\n becomes \n.
  // A "/" or ">" inside quotes doesn't end the tag.
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {"<?xml version=\"1.0\"?><!-- c --><a x=\"1&amp;2\" x=\"dup\"><b/><c></c> t&lt;&#65;&foo; <![CDATA[<raw>]]><?pi x?></a>",
       "markupmarkup<a x=1&amp;2 x=dup><b/><c></c>\" t\"&lt;&#65;&foo;\" \"cdata[<raw>]markup</a>"},
      {"<a>\r\n  two  \r\n</a>", "<a>\"\n  two  \n\"</a>"},
      {"<n:Node a='&quot;' b = \"x\" />", "<n:Node a=&quot; b=x/>"},
      {"<a k=\"x/\"></a><b k='>'/>", "<a k=x/></a><b k=>/>"},
      // The text of an attribute value, raw or with line breaks and tabs as spaces.
      {"<a v=\"1\n2\t3\"/>", "<a v=1\n2\t3/>"},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(events(text), want) << text;
  // With normalizing on, the raw line break and tab become spaces, but &#10; stays a reference, so
  // a line break written that way can still be told apart later.
  EXPECT_EQ(events("<a v=\"1\n2\t3&#10;\"/>", true), "<a v=1 2 3&#10;/>");
}

TEST(XmlWalk, StopsAtReadErrorsWithTheOpenElementsUnclosed) {
  // Columns count from 1. A wrong end tag is reported at its name: in the first row "</Hst>"
  // starts at column 8 and its name at 10. Elements still open at the end are reported at the last
  // byte. The rows with a NUL pass a length, since a plain literal would be cut there; inside an
  // open element the NUL acts as the end of the text.
  const std::pair<std::string, std::string> rows[] = {
      {"<a><b>x</Hst></a>", "<a><b>\"x\"!Start-end tags mismatch (line 1, column 10)"},
      {"<a><b></b><c x=\"1></c></a>", "<a><b></b>!Error parsing element attribute (line 1, column 17)"},
      {"<a><b x=1></b></a>", "<a>!Error parsing element attribute (line 1, column 9)"},
      {"<a><b></b></a>\n<", "<a><b></b></a>!Could not determine tag type (line 2, column 1)"},
      {"<a><b/></a><c><d></d>", "<a><b/></a><c><d></d>!Start-end tags mismatch (line 1, column 21)"},
      {"<a><b/><!-- </x> -->", "<a><b/>markup!Start-end tags mismatch (line 1, column 20)"},
      {"<a>cut", "<a>\"cut\"!Start-end tags mismatch (line 1, column 6)"},
      {"<a>x & y</a>", "<a>\"x \"!A reference has no name closed by ';' (line 1, column 6)"},
      {"<a>x &;</a>", "<a>\"x \"!A reference has no name closed by ';' (line 1, column 6)"},
      {std::string("<a>x</a>\0<b/>", 13), "<a>\"x\"</a>!The text holds a NUL character (line 1, column 9)"},
      {std::string("<a>x\0</a>", 9), "<a>\"x\"!Start-end tags mismatch (line 1, column 4)"},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(events(text), want) << text;
}

TEST(XmlWalk, ExpandsNoDeclaredEntity) {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&lol" + (i > 1 ? std::to_string(i - 1) : std::string()) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<lolz>&lol9;</lolz>";
  // The DOCTYPE and the line breaks outside the root give no event, so the single "markup" is the
  // XML declaration.
  EXPECT_EQ(events(laughs), "markup<lolz>&lol9;</lolz>");
  EXPECT_EQ(events("<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a x=\"&e;\">&e;</a>"), "<a x=&e;>&e;</a>");
  // One unknown name fails the whole string instead of being dropped from it.
  EXPECT_EQ(resolve_references("&e;"), std::nullopt);
}

// The text is well formed, with every level closed again, so depth is the one reason to refuse it.
TEST(XmlWalk, RefusesNestingBeyondItsDepthQuickly) {
  std::string deep;
  const std::size_t levels = 1'000'000;
  deep.reserve(levels * 7);
  for (std::size_t i = 0; i < levels; ++i) deep += "<a>";
  for (std::size_t i = 0; i < levels; ++i) deep += "</a>";
  const auto start = std::chrono::steady_clock::now();
  Walk walk(deep);
  std::size_t starts = 0;
  Event e;
  while ((e = walk.next()).kind == Event::Kind::Start) ++starts;
  EXPECT_EQ(starts, kMaxDepth);
  EXPECT_EQ(e.kind, Event::Kind::Error);
  // The 256 accepted tags take 768 bytes. The next tag starts at column 769 and its name at 770,
  // which is the position reported.
  EXPECT_EQ(std::string(e.text), "Elements are nested more than 256 levels deep (line 1, column 770)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The end tag carries the same odd byte as the start tag. \xC3 opens a two-byte sequence that "<"
// doesn't continue, so it becomes one replacement character and the tag after it is kept.
TEST(XmlWalk, ReplacesBytesThatAreNotUtf8) {
  Walk walk("<a\xFF k=\"v\xFE\">t\xC3</a\xFF>");
  Event e = walk.next();
  EXPECT_EQ(e.name, "a\xEF\xBF\xBD");
  ASSERT_EQ(e.attributes.size(), 1u);
  EXPECT_EQ(e.attributes[0].value, "v\xEF\xBF\xBD");
  EXPECT_TRUE(e.attributes[0].replaced);
  e = walk.next();
  EXPECT_EQ(e.text, "t\xEF\xBF\xBD");
}

TEST(XmlWalk, ResolvesReferences) {
  // Names are case-sensitive, but x and X both mark hexadecimal, and a plus sign before the digits
  // is accepted. Surrogates and values above 10FFFF are refused. 4294967296 is 2^32, which would
  // wrap to 0 in 32 bits and pass as the NUL that "#0" gives.
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"#65", "A"}, {"#x42", "B"},
      {"#X43", "C"}, {"#+68", "D"}, {"#x+45", "E"}, {"#xD800", std::nullopt}, {"#x110000", std::nullopt},
      {"#4294967296", std::nullopt}, {"#", std::nullopt}, {"#x", std::nullopt}, {"#+", std::nullopt},
      {"#1a", std::nullopt}, {"AMP", std::nullopt}, {"nbsp", std::nullopt}, {"#0", std::string(1, '\0')},
  };
  for (const auto& [name, want] : rows) EXPECT_EQ(reference_text(name, true), want) << name;
  // With false as the second argument, a numeric reference isn't resolved.
  EXPECT_EQ(reference_text("#65", false), std::nullopt);
  EXPECT_EQ(resolve_references("a&amp;b&#x41;"), "a&bA");
  EXPECT_EQ(resolve_references("a&amp"), std::nullopt);
  EXPECT_EQ(resolve_references("plain"), "plain");
}

}  // namespace
}  // namespace orv_store::portability::sources::xml
