#include <gtest/gtest.h>
#include <sys/stat.h>

#include "portability/sources/testing.hpp"
#include "orv_store/portability/sources.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace orv_store::portability::sources {
namespace {

using namespace sources_test;

TEST(ImportHelpers, ParsesPorts) {
  using K = PortText::Kind;
  const std::pair<const char*, PortText> rows[] = {
      {" 22 ", {K::Port, 22}},  {"+22", {K::Port, 22}},  {"0000000022", {K::Port, 22}}, {"65535", {K::Port, 65535}},
      {"", {K::Absent, 0}},     {" \t", {K::Absent, 0}}, {"0", {K::Invalid, 0}},        {"65536", {K::Invalid, 0}},
      {"-1", {K::Invalid, 0}},  {"+", {K::Invalid, 0}},  {"2 2", {K::Invalid, 0}},      {"22a", {K::Invalid, 0}},
      {"99999999999", {K::Invalid, 0}}, {"\xE2\x80\x83" "80", {K::Port, 80}},
  };
  for (const auto& [text, want] : rows) {
    const PortText got = parse_port(text);
    EXPECT_EQ(got.kind, want.kind) << text;
    EXPECT_EQ(got.port, want.port) << text;
  }
}

TEST(ImportHelpers, DecodesTextByMarkThenUtf8ThenKorean) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {"\xFF\xFE", ""},
      {"\xEF\xBB\xBFok", "ok"},
      {"\xEF\xBB\xBF\xB0\xA1", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // after a UTF-8 mark never EUC-KR
      {std::string("\xFF\xFEh\0i\0", 6), "hi"},
      {std::string("\xFE\xFF\0h\0i", 6), "hi"},
      {std::string("\xFF\xFEh\0i", 5), "h\xEF\xBF\xBD"},                     // odd last byte
      {std::string("\xFF\xFE\x00\xD8x\0", 6), "\xEF\xBF\xBDx"},              // unpaired surrogate
      {"\xED\x95\x9C", "\xED\x95\x9C"},                                     // UTF-8 as it is
      {"\xC7\xD1 caf\xC3\xA9", "\xED\x95\x9C caf\xEC\xB1\x95"},             // EUC-KR as a whole, its ASCII too
      {"\x81\x41", "\xEA\xB0\x82"},                                         // the extended code page
      {"a\x81 b", "a\xEF\xBF\xBD b"},                                       // an ASCII trail is not consumed
      {"\x81\x7F\xB0\xA1", "\xEF\xBF\xBD\x7F\xEA\xB0\x80"},
      {"\x81\xFF\xB0\xA1", "\xEF\xBF\xBD\xEA\xB0\x80"},                       // a non-ASCII one is
      {"\x80\xFF\xB0\xA1", "\xEF\xBF\xBD\xEF\xBF\xBD\xEA\xB0\x80"},
      {"\xC7", "\xEF\xBF\xBD"},                                             // a lead byte at the end
  };
  for (const auto& [bytes, text] : rows) EXPECT_EQ(decode_text(bytes), text) << compact(Json(text));
}

// Every pair the Korean code page maps, as Python's cp949 decodes it.
TEST(ImportHelpers, DecodesEveryKoreanPairAsCp949Does) {
  const std::string table = output_of(
      "python3 -c 'import sys\n"
      "for lead in range(0x81, 0xFF):\n"
      "  for trail in range(0x41, 0xFF):\n"
      "    b = bytes([lead, trail])\n"
      "    try: sys.stdout.write(b.hex() + \" \" + b.decode(\"cp949\").encode().hex() + \"\\n\")\n"
      "    except UnicodeDecodeError: pass\n'");
  std::size_t pairs = 0, wrong = 0;
  for (std::size_t at = 0; at < table.size();) {
    const std::size_t nl = table.find('\n', at);
    const std::string line = table.substr(at, nl - at);
    at = nl + 1;
    auto unhex = [](std::string_view h) {
      std::string out;
      for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
      return out;
    };
    const std::size_t space = line.find(' ');
    // A leading 0xFF keeps pairs that happen to be UTF-8 from reading as it.
    const std::string bytes = "\xFF" + unhex(std::string_view(line).substr(0, space));
    ++pairs;
    if (decode_text(bytes) != "\xEF\xBF\xBD" + unhex(std::string_view(line).substr(space + 1)) && ++wrong <= 5) {
      ADD_FAILURE() << line.substr(0, space) << " gave " << compact(Json(decode_text(bytes)));
    }
  }
  EXPECT_GT(pairs, 17000u);
  EXPECT_EQ(wrong, 0u);
}

TEST(ImportHelpers, ReadsRegularFilesUpToTheLimit) {
  English en;
  test_support::ScratchDir dir;
  test_support::write_file(dir / "exact", std::string(kMaxFileBytes, 'x'));
  test_support::write_file(dir / "over", std::string(kMaxFileBytes + 1, 'x'));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_limited(dir / "exact").value().size(), kMaxFileBytes);
  EXPECT_EQ(read_limited(dir / "over").error(), "The file is too large (over 8 MB).");
  EXPECT_EQ(read_limited(dir / "fifo").error(), "Couldn't open the file: it is not a regular file");
  EXPECT_EQ(read_limited(dir.path()).error(), "Couldn't open the file: it is not a regular file");
  EXPECT_TRUE(read_limited(dir / "missing").error().starts_with("Couldn't open the file: No such file"));
}

TEST(ImportHelpers, FindsHomeAndRendersStoredTexts) {
  {
    test_support::ScopedEnv home("HOME", "");
    test_support::ScopedEnv profile("USERPROFILE", "/profile");
    EXPECT_EQ(home_dir(), std::nullopt);
  }
  {
    test_support::ScopedEnv home("HOME", std::nullopt);
    test_support::ScopedEnv profile("USERPROFILE", "/profile");
    EXPECT_EQ(home_dir(), std::filesystem::path("/profile"));
  }
  const std::string saved(orv_i18n::language());
  orv_i18n::set_language("ko");
  EXPECT_EQ(imported_tag("PuTTY"), "[PuTTY에서 가져옴]");
  orv_i18n::set_language("qps");
  EXPECT_EQ(note_with_tag("PuTTY", "be.store.import.noteProxyJumpServer"),
            "[Imported from PuTTY] Jump host made from a proxy command");
  orv_i18n::set_language(saved);
}

}  // namespace
}  // namespace orv_store::portability::sources
