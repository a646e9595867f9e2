/*
 * Exercises reading and writing JSON files in a scratch folder. A read has three outcomes: a
 * value, success with nothing for a missing file, or an error. Errors carry a kind that separates
 * bad content, operating system failures and the rest, and the tests pin both that kind and the
 * message text.
 */
#include "orv_core/jsonio.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "test_support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace jsonio = orv_core::jsonio;
using orv_core::Json;

class JsonIo : public testing::Test {
 protected:
  static constexpr auto& put = test_support::write_file;

  test_support::ScratchDir scratch_;
  // Initialised from scratch_, so it must stay declared after it: members are built in declaration
  // order.
  const fs::path dir_ = scratch_.path();
};

TEST_F(JsonIo, ReadMissingGivesNothing) {
  auto v = jsonio::read_json(dir_ / "vault.json");
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->has_value());
}

TEST_F(JsonIo, ReadSkipsOneByteOrderMark) {
  const auto p = dir_ / "vault.json";
  put(p, "\xEF\xBB\xBF{\"v\": 2}");
  auto v = jsonio::read_json(p);
  ASSERT_TRUE(v && v->has_value());
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(**v, (Json{{"v", 2}}));
}

TEST_F(JsonIo, BadContentIsInvalidData) {
  const auto p = dir_ / "vault.json";
  // Columns count from after the skipped mark, so a file holding just the mark fails at column 1.
  // With two marks, the second one is content and fails at the same place.
  struct Case {
    std::string bytes;
    std::string message_tail;
  } cases[] = {
      {"{\"a\": \"\xFF\"}", "UTF-8"},
      {"{\"a\": ", " at line 1 column 7"},
      {"\xEF\xBB\xBF", " at line 1 column 1"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", " at line 1 column 1"},
  };
  for (const auto& c : cases) {
    put(p, c.bytes);
    auto v = jsonio::read_json(p);
    ASSERT_FALSE(v) << c.bytes;
    EXPECT_EQ(v.error().kind, jsonio::Kind::InvalidData);
    EXPECT_TRUE(v.error().message.ends_with(c.message_tail)) << v.error().message;
  }
}

TEST_F(JsonIo, OsErrorsKeepCodeAndMessageWithoutThePath) {
  const auto folder = dir_ / "folder.json";
  fs::create_directory(folder);
  auto r = jsonio::read_json(folder);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, jsonio::Kind::Os);
  EXPECT_EQ(r.error().code, std::errc::is_a_directory);
  // Comparing the whole message, not a part of it, is what shows that no path was added.
  EXPECT_EQ(r.error().message, std::strerror(EISDIR));

  const auto locked = dir_ / "locked.json";
  put(locked, "{}");
  // The folder itself stays writable, so the refusal comes from the file's own mode. The test
  // needs an account that is bound by file modes.
  fs::permissions(locked, fs::perms::owner_read);
  auto w = jsonio::write_json(locked, Json::array(), 0600);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, jsonio::Kind::Os);
  EXPECT_EQ(w.error().code, std::errc::permission_denied);
  EXPECT_EQ(w.error().message, std::strerror(EACCES));
}

TEST_F(JsonIo, WriteThenReadRoundTrips) {
  // The "keys" folder does not exist yet, so the write has to create it.
  const auto p = dir_ / "keys" / "ai.json";
  const Json value = {{"version", 1}, {"items", {1.5, "x", nullptr}}};
  ASSERT_TRUE(jsonio::write_json(p, value, 0600));
  auto back = jsonio::read_json(p);
  ASSERT_TRUE(back && back->has_value());
  EXPECT_TRUE(orv_core::json::same(**back, value));
}

struct Unconvertible {};
// Found by argument-dependent lookup when the value is converted to Json, so the exception starts
// inside write_json and must come back as an error value.
void to_json(Json&, const Unconvertible&) { throw std::runtime_error("no JSON form"); }

TEST_F(JsonIo, ConversionFailureIsOtherWithTheFullText) {
  const auto p = dir_ / "vault.json";
  auto w = jsonio::write_json(p, Unconvertible{}, 0600);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, jsonio::Kind::Other);
  EXPECT_EQ(w.error().message, p.string() + ": invalid JSON: no JSON form");
  EXPECT_FALSE(fs::exists(p));
}

}  // namespace
