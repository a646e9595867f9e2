// One real encrypted backup export, for the tests that kill it on the way:
// `orv-api-export-child <data folder> <target> <password>`. Says "exporting"
// on its output just before the export starts; exits 0 once the file is in
// place.
#include <cstdio>

#include "orv_api/api.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/portability/view.hpp"
#include "support.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: orv-api-export-child <data folder> <target> <password>\n", stderr);
    return 2;
  }
  orv_i18n::set_language("en");
  auto opened = orv_api::Api::open_with(argv[1], std::make_shared<apitest::MemorySink>(),
                                        apitest::test_options(std::make_shared<apitest::MemoryAudit>()));
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().message.c_str());
    return 1;
  }
  auto options = orv_store::portability::view::read_export_options(
      orv_core::Json{{"sections", {"servers", "settings", "bookmarks", "knownHosts", "batchSets"}},
                     {"encrypt", true},
                     {"password", argv[3]}});
  if (!options) return 1;
  std::puts("exporting");
  std::fflush(stdout);
  auto exported = (*opened)->backup_export(argv[2], *options);
  if (!exported) std::fprintf(stderr, "export: %s\n", exported.error().message.c_str());
  (*opened)->shutdown();
  return exported ? 0 : 1;
}
