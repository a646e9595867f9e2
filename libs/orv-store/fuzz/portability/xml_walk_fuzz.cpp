// The XML walk on any text: it ends, its end tags match its start tags, it
// never nests deeper than its limit, and every name and text it gives is
// UTF-8. The three readers that use it take the same text without crashing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/utf8.hpp"
#include "orv_store/portability/sources/filezilla.hpp"
#include "orv_store/portability/sources/mremoteng.hpp"
#include "orv_store/portability/sources/securecrt.hpp"
#include "portability/sources/xml_walk.hpp"

namespace {

using namespace orv_store::portability::sources;

void check(bool ok) {
  if (!ok) std::abort();
}

void walk_all(std::string_view text, bool normalize) {
  xml::Walk walk(text, normalize);
  std::vector<std::string> open;
  for (std::size_t n = 0;; ++n) {
    check(n <= 2 * text.size() + 2);
    const xml::Event e = walk.next();
    check(orv_core::utf8::is_valid(e.name) && orv_core::utf8::is_valid(e.text));
    for (const xml::Attribute& a : e.attributes) {
      check(orv_core::utf8::is_valid(a.name) && orv_core::utf8::is_valid(a.value));
    }
    switch (e.kind) {
      case xml::Event::Kind::Start:
        open.emplace_back(e.name);
        check(open.size() <= xml::kMaxDepth);
        break;
      case xml::Event::Kind::End:
        check(!open.empty() && open.back() == e.name);
        open.pop_back();
        break;
      case xml::Event::Kind::Finished:
        check(open.empty());
        [[fallthrough]];
      case xml::Event::Kind::Error:
        check(walk.next().kind == xml::Event::Kind::Finished);
        return;
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  walk_all(text, false);
  walk_all(text, true);
  filezilla::parse(text, true);
  (void)mremoteng::parse(text);
  SourceFiles files;
  files.files.push_back(SourceFile{"export.xml", "<VanDyke>" + std::string(text)});
  securecrt::parse(files);
  return 0;
}
