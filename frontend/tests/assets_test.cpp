// The built front end as the program embeds it: the views behind tabs and
// dialogs come as scripts of their own, and every script or style sheet a
// page or script refers to is in the table, under the type a module needs.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "varnhelm_frontend/assets.hpp"

namespace {

using varnhelm::host::find_asset;

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// Files of the assets folder that `text` names, as "./NAME" (between chunks) or "assets/NAME" (the page).
// A "./NAME" may also be a file beside the page.
std::set<std::string> referenced(std::string_view text) {
  std::set<std::string> out;
  for (const std::string_view prefix : {std::string_view("./"), std::string_view("assets/")}) {
    for (auto at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
      auto end = at + prefix.size();
      while (end < text.size() && name_char(text[end])) ++end;
      const auto name = text.substr(at + prefix.size(), end - at - prefix.size());
      if (name.ends_with(".js") || name.ends_with(".css")) out.insert("/assets/" + std::string(name));
    }
  }
  return out;
}

TEST(EmbeddedFrontend, ServesEveryScriptAndStyleSheetThatIsReferenced) {
  const auto table = varnhelm::frontend::assets();
  const auto* page = find_asset(table, "/");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->mime, "text/html; charset=utf-8");

  std::set<std::string> wanted = referenced(page->data);
  std::size_t scripts = 0;
  for (const auto& asset : table) {
    if (!asset.path.ends_with(".js")) continue;
    ++scripts;
    EXPECT_EQ(asset.mime, "text/javascript; charset=utf-8") << asset.path;
    wanted.merge(referenced(asset.data));
  }
  // The entry script and the views loaded on demand.
  EXPECT_GT(scripts, 5u);
  ASSERT_FALSE(wanted.empty());
  for (const auto& path : wanted) {
    // Modules loaded by address from the page (the VNC library, the sound
    // worklet) sit beside it, not in the assets folder.
    const auto* asset = find_asset(table, path);
    if (asset == nullptr) asset = find_asset(table, path.substr(std::string_view("/assets").size()));
    ASSERT_NE(asset, nullptr) << path << " is referenced but not embedded";
    EXPECT_EQ(asset->mime, path.ends_with(".js") ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8")
        << path;
  }
}

}  // namespace
