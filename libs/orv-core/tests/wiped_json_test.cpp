#include "orv_core/wiped_json.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace wiped = orv_core::wiped;

std::string dump(const wiped::Value& v) {
  wiped::Text out;
  wiped::write(v, out);
  return std::string(out);
}

TEST(WipedJson, ReadsAndWritesBackInOrderWithNumbersAsRead) {
  const std::string text =
      R"( {"z":1,"a":[true,false,null,-0.5e+3,"t\u00e9\ud83d\ude00\n\"\\/"],"o":{},"e":[],"big":123456789012345678901234} )";
  auto v = wiped::parse(text);
  ASSERT_TRUE(v) << v.error().message;
  ASSERT_TRUE(v->is_object());
  EXPECT_EQ(v->find("z")->as_u64(), 1u);
  EXPECT_EQ(v->find("a")->items()[3].text(), "-0.5e+3");
  EXPECT_EQ(v->find("a")->items()[4].text(), "t\xc3\xa9\xf0\x9f\x98\x80\n\"\\/");
  EXPECT_FALSE(v->find("big")->as_u64());
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(dump(*v),
            R"({"z":1,"a":[true,false,null,-0.5e+3,"t)" "\xc3\xa9\xf0\x9f\x98\x80" R"(\n\"\\/"],"o":{},"e":[],"big":123456789012345678901234})");
  wiped::Value ctl = wiped::Value::string(std::string("a\x01\x1f", 3));
  EXPECT_EQ(dump(ctl), R"("a\u0001\u001f")");
}

TEST(WipedJson, RefusesWhatAStrictReaderMust) {
  const std::vector<std::string> bad = {
      "",
      "   ",
      R"({"a":1,"a":2})",
      R"({"a":1} x)",
      R"({"a":1}{})",
      R"([1,])",
      R"({"a" 1})",
      R"("\ud800")",
      R"("\udc00x")",
      R"("\ud800\u0041")",
      "\"\xff\"",
      "\"a\nb\"",
      R"("\x")",
      "01",
      "1.",
      "-",
      "tru",
      "\"open",
      std::string(129, '[') + std::string(129, ']'),
  };
  for (const auto& text : bad) {
    auto v = wiped::parse(text);
    EXPECT_FALSE(v) << text;
  }
  EXPECT_TRUE(wiped::parse(std::string(128, '[') + std::string(128, ']')));
  // The same key in two different objects is no repeat.
  EXPECT_TRUE(wiped::parse(R"([{"a":1},{"a":2,"b":{"a":3}}])"));
}

// Every block the allocator gives back, as it was at the moment of release.
std::vector<std::string>* g_released = nullptr;
void record(const void* data, std::size_t size) {
  if (g_released) g_released->emplace_back(static_cast<const char*>(data), size);
}

TEST(WipedJson, ReleasedBuffersHoldOnlyZeros) {
  std::vector<std::string> released;
  g_released = &released;
  wiped::set_release_hook(&record);
  {
    // A long secret grows a heap buffer; a short one sits inline in a value
    // that lives inside an array's storage.
    auto v = wiped::parse(R"({"items":[{"password":"correct horse battery staple, long enough"},)"
                          R"({"password":"short"}],"k":"x"})");
    ASSERT_TRUE(v);
    wiped::wipe_strings(*v);
    EXPECT_TRUE(v->find("items")->items()[0].find("password")->text().empty());
    wiped::Value moved = std::move(*v);
  }
  wiped::set_release_hook(nullptr);
  g_released = nullptr;
  ASSERT_FALSE(released.empty());
  for (const auto& block : released)
    EXPECT_EQ(block.find_first_not_of('\0'), std::string::npos) << block.size();
}

}  // namespace
