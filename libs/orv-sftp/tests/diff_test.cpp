/*
 * Checks how raw bytes become one side of a diff. A reader hands chunks to `read_diff_source`,
 * which hashes and counts them and keeps the text, or gives a reason when it can't be shown:
 * "large", "binary" or "encoding". The tests pin the limits of each reason, the handling of byte
 * order marks in both directions, and that chunking never shows in the result. Most go through
 * `read_all`, which feeds a whole string from memory.
 */
#include "orv_sftp/diff.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orv_core/hex.hpp"

namespace {

namespace diff = orv_sftp::diff;
using orv_core::Json;

constexpr std::string_view kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// `declared` is the size claimed beforehand and may differ from `bytes.size()`, which lets a test
// set the two against each other.
diff::DiffSource read_all(std::string_view bytes, std::uint64_t declared) {
  auto r = diff::read_diff_source(diff::MemoryReader(bytes), "side", declared, diff::kTextLimit);
  EXPECT_TRUE(r.has_value());
  return *r;
}

TEST(DiffSource, HelpersGiveLowercaseHexAndDigests) {
  EXPECT_EQ(orv_core::hex::encode_chars(""), "");
  // The explicit length is needed: the data starts with a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(orv_core::hex::encode_chars(std::string("\x00\x0f\xab\xff", 4)), "000fabff");
  EXPECT_EQ(diff::sha256_hex(""), kEmptySha);
  EXPECT_EQ(diff::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Hashing in pieces must equal hashing at once, and an empty piece must change nothing.
  diff::Sha256 h;
  h.update("a");
  h.update("");
  h.update("bc");
  EXPECT_EQ(h.finish_hex(), diff::sha256_hex("abc"));
  EXPECT_EQ(diff::bytes_to_write("a\r\nb", false), "a\r\nb");
  // The literal is split because a hex escape takes every hex digit after it: `\xBFa` would be
  // read as one escape.
  EXPECT_EQ(diff::bytes_to_write("a\r\nb", true),
            "\xEF\xBB\xBF"
            "a\r\nb");
}

TEST(DiffSource, EmptySourceHasEmptyTextAndNoBom) {
  auto s = read_all("", 0);
  // Empty text is still text: the key is present with "", while `bom` is left out.
  EXPECT_EQ(s.to_json(),
            Json::parse(R"({"label":"side","size":0,"sha256":")" + std::string(kEmptySha) + R"(","text":""})"));
}

TEST(DiffSource, TextLimitCountsDeclaredAndReadBytes) {
  const std::string at_limit(diff::kTextLimit, 'a');
  const std::string over = at_limit + "a";
  struct Case {
    const std::string* bytes;
    std::uint64_t declared;
    bool text;
  } cases[] = {
      {&at_limit, diff::kTextLimit, true},
      {&over, over.size(), false},
      {&over, 0, false},                         // declared too small, reads more
      {&at_limit, diff::kTextLimit + 1, false},  // declared too large
  };
  // Size and digest describe the bytes really read, even when the text is withheld.
  for (const auto& c : cases) {
    auto s = read_all(*c.bytes, c.declared);
    EXPECT_EQ(s.size, c.bytes->size());
    EXPECT_EQ(s.sha256, diff::sha256_hex(*c.bytes));
    if (c.text) {
      EXPECT_FALSE(s.reason);
      EXPECT_EQ(s.text->size(), c.bytes->size());
    } else {
      EXPECT_EQ(s.reason, "large");
      EXPECT_FALSE(s.text);
      EXPECT_FALSE(s.to_json().contains("text"));
    }
  }
  // Fewer bytes than declared still count as large when the declaration was.
  auto small = read_all("abc", diff::kTextLimit + 1);
  EXPECT_EQ(small.reason, "large");
  EXPECT_EQ(small.size, 3u);
}

TEST(DiffSource, BinarySniffAndEncoding) {
  // The two strings put a zero byte on either side of the sniffing limit: index 7999 is the last
  // of the first 8000 bytes and makes the source binary, index 8000 is no longer looked at.
  std::string zero_in_window(10000, 'x');
  zero_in_window[7999] = '\0';
  std::string zero_after(10000, 'x');
  zero_after[8000] = '\0';
  // Every second byte is zero, so this counts as binary before its encoding matters.
  const std::string utf16("h\0i\0", 4);
  // 0xE9 opens a three-byte UTF-8 sequence, but the string ends there, so decoding fails without
  // any zero byte.
  const std::string latin1 = "caf\xE9";
  EXPECT_EQ(read_all(zero_in_window, zero_in_window.size()).reason, "binary");
  auto after = read_all(zero_after, zero_after.size());
  ASSERT_TRUE(after.text);
  EXPECT_EQ(*after.text, zero_after);
  EXPECT_EQ(read_all(utf16, 4).reason, "binary");
  EXPECT_EQ(read_all(latin1, 4).reason, "encoding");
  auto j = read_all(latin1, 4).to_json();
  EXPECT_FALSE(j.contains("text"));
  EXPECT_FALSE(j.contains("bom"));
}

TEST(DiffSource, ByteOrderMarksAndLineEndings) {
  // The mark goes, while CRLF, a lone CR and LF all stay as they were.
  EXPECT_EQ(diff::decode_utf8("\xEF\xBB\xBF"
                              "a\r\nb\rc\n"),
            "a\r\nb\rc\n");
  // Up to two leading marks are dropped: two leave none, three leave one in the text.
  EXPECT_EQ(diff::decode_utf8("\xEF\xBB\xBF\xEF\xBB\xBF"
                              "x"),
            "x");
  EXPECT_EQ(diff::decode_utf8("\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF"
                              "x"),
            "\xEF\xBB\xBF"
            "x");
  EXPECT_EQ(diff::decode_utf8("\xC0\x80"), std::nullopt);      // overlong
  EXPECT_EQ(diff::decode_utf8("\xED\xA0\x80"), std::nullopt);  // surrogate

  auto one = read_all(
      "\xEF\xBB\xBF"
      "hi",
      5);
  EXPECT_TRUE(one.bom);
  EXPECT_EQ(one.text, "hi");
  EXPECT_EQ(one.to_json()["bom"], true);
  auto two = read_all(
      "\xEF\xBB\xBF\xEF\xBB\xBF"
      "hi",
      8);
  EXPECT_TRUE(two.bom);
  EXPECT_EQ(two.text, "hi");
  // Writing back restores exactly one mark.
  EXPECT_EQ(diff::bytes_to_write(*two.text, two.bom),
            "\xEF\xBB\xBF"
            "hi");
}

TEST(DiffSource, ChunkSizesDoNotChangeTheResultAndErrorsPassThrough) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>('a' + i % 26);
  // One byte at a time, an uneven size, a large block, and a chunk longer than the 200000 bytes,
  // which arrives whole in one read.
  std::vector<std::size_t> sizes = {1, 7, 65536, 300000};
  for (std::size_t n : sizes) {
    std::string_view rest = bytes;
    // Once `rest` is used up, `substr` gives an empty view, which tells the reader's caller that
    // the data has ended.
    auto read = [&]() -> std::expected<std::string_view, std::string> {
      auto c = rest.substr(0, n);
      rest.remove_prefix(c.size());
      return c;
    };
    auto s = diff::read_diff_source(read, "x", bytes.size(), diff::kTextLimit);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sha256, diff::sha256_hex(bytes));
    EXPECT_EQ(s->text, bytes);
  }
  int calls = 0;
  auto failing = [&]() -> std::expected<std::string_view, std::string> {
    // Two chunks succeed first, so the error comes in mid-read and must replace the partial result
    // unchanged.
    if (++calls == 3) return std::unexpected(std::string("boom"));
    return std::string_view("abc");
  };
  auto failed = diff::read_diff_source(failing, "x", 0, diff::kTextLimit);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "boom");
}

}  // namespace
