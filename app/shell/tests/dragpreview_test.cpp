// The drag preview's modes, hover events and window sizing against the
// in-memory application.
#include <gtest/gtest.h>

#include "memory_app.hpp"
#include "orv_i18n/message.hpp"
#include "varnhelm_shell/dragpreview.hpp"

namespace {

using namespace shelltest;
using namespace varnhelm::dragpreview;
using orv_core::Json;

class DragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.windows["main"] = FakeWindow{"", false, {false, true, {{0, 0}}, {{800, 600}}, {{0, 0}}, 2.0}, {}};
    app.windows["w-00000001"] = FakeWindow{"", false, {false, true, {{1000, 0}}, {{800, 600}}, {{1000, 30}}, 1.0}, {}};
  }
  std::string move(std::vector<Json> args, std::string_view source = "main") {
    return drag_move(app, state, source, order, args)["mode"].get<std::string>();
  }
  Json style = Json::parse(R"({"title":"web-1","accent":"#f00"})");
  MemoryApp app;
  DragState state;
  std::vector<std::string> order{"w-00000001", "main"};
};

TEST_F(DragTest, ModesFollowThePointer) {
  EXPECT_EQ(move({100, 100, style}), "inside");
  EXPECT_EQ(app.previews_created, 1);  // made hidden for later
  EXPECT_TRUE(app.sizes.empty());
  EXPECT_EQ(move({900, 300, style}), "new");
  ASSERT_EQ(app.sizes.size(), 1u);
  EXPECT_EQ(app.sizes[0].w, 800u);  // the source window's outer size
  EXPECT_EQ(app.moves.back().x, 900);
  EXPECT_EQ(move({910, 300, style}), "new");
  EXPECT_EQ(app.sizes.size(), 1u);  // same mode and size: moved only
  EXPECT_EQ(move({1100, 50, style}), "merge");
  ASSERT_EQ(app.sizes.size(), 2u);
  EXPECT_EQ(app.sizes[1].w, 520u);  // 260 x the source's scale 2.0
  EXPECT_EQ(app.sizes[1].h, 80u);
  EXPECT_EQ(app.moves.back().x, 1128);
  EXPECT_EQ(app.moves.back().y, 78);
  EXPECT_NE(app.scripts.back().find(R"("mode":"merge","title":"web-1","accent":"#f00","surface":null)"),
            std::string::npos)
      << app.scripts.back();
  EXPECT_EQ(move({nullptr, nullptr, nullptr}), "none");
  EXPECT_EQ(state.shown_mode, Shown::None);
  EXPECT_EQ(app.windows["drag-preview"].ops.back(), WindowOp::Hide);
}

TEST_F(DragTest, HoverEventsGoToTheWindowUnderThePointer) {
  move({1100, 50, style});
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].to, "w-00000001");
  EXPECT_EQ(app.events[0].args[0], Json::parse(R"({"clientX":100.0,"clientY":20.0,"title":"web-1"})"));
  move({1101, 50, style});
  EXPECT_EQ(app.events.size(), 2u);  // sent on every move over the target
  move({900, 300, style});
  EXPECT_TRUE(app.events.back().args[0].is_null());
  EXPECT_FALSE(state.hovered);
}

TEST_F(DragTest, AClosedSourceGivesADefaultOutline) {
  app.windows.erase("main");
  EXPECT_EQ(move({10, 10, 5}), "new");
  ASSERT_EQ(app.sizes.size(), 1u);
  EXPECT_EQ(app.sizes[0].w, 1000u);
  EXPECT_EQ(app.sizes[0].h, 700u);
  EXPECT_NE(app.scripts.back().find(R"("title":null)"), std::string::npos);
}

// As under Wayland: the windows know their size but not where they are.
TEST_F(DragTest, WithoutWindowPositionsEveryDragOutsideIsANewWindow) {
  for (auto& [label, window] : app.windows) {
    window.facts.outer_position.reset();
    window.facts.client_position.reset();
  }
  EXPECT_EQ(move({1100, 50, style}), "new");  // over the other window's tab strip, but it cannot be hit
  EXPECT_TRUE(app.events.empty());
  EXPECT_EQ(move({100, 100, style}), "new");  // the source's own area is unknown too
  ASSERT_EQ(app.sizes.size(), 1u);
  EXPECT_EQ(app.sizes[0].w, 1000u);
  EXPECT_EQ(app.sizes[0].h, 700u);
  EXPECT_EQ(app.moves.back().x, 100);
  EXPECT_NE(app.scripts.back().find(R"("mode":"new")"), std::string::npos);
}

// The page has no catalogue: its sentence arrives in the program's language.
TEST_F(DragTest, TheHintIsInTheProgramsLanguage) {
  const struct {
    const char* language;
    const char* merge;
    const char* fresh;
  } rows[] = {{"en", "Merge into this window", "Release for a new window"}, {"ko", "이 창으로 합치기", "놓으면 새 창"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    orv_i18n::set_language(row.language);
    move({1100, 50, style});
    EXPECT_NE(app.scripts.back().find(std::string(R"("hint":")") + row.merge + "\""), std::string::npos)
        << app.scripts.back();
    move({900, 300, style});
    EXPECT_NE(app.scripts.back().find(std::string(R"("hint":")") + row.fresh + "\""), std::string::npos)
        << app.scripts.back();
  }
  orv_i18n::set_language("en");
}

TEST_F(DragTest, APreviewThatCannotBeMadeStillAnswers) {
  app.create_error = "no compositor";
  EXPECT_EQ(move({1100, 50, style}), "merge");
  EXPECT_TRUE(app.scripts.empty());
  EXPECT_EQ(app.events.size(), 1u);
}

TEST(DragPreviewClose, DestroysOnlyAnExistingPreview) {
  MemoryApp app;
  close(app);
  app.windows["drag-preview"] = FakeWindow{};
  close(app);
  EXPECT_FALSE(app.exists("drag-preview"));
  EXPECT_EQ(saturate_u32(-5), 0u);
  EXPECT_EQ(saturate_u32(1e20), 4294967295u);
}

}  // namespace
