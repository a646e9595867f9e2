/*
 * Checks encoding labels, decoding of output that arrives in pieces, and encoding of input,
 * following the WHATWG Encoding Standard. encoding_for_label() gives an Encoding for a label, with
 * UTF-8 for unknown ones. An OutputDecoder made from it keeps an unfinished character from one
 * decode() call to the next, while encode_input() converts a whole string at once and sends a
 * question mark for each character the encoding lacks.
 */
#include "orv_core/encoding.hpp"

#include <gtest/gtest.h>

namespace orv_core::encoding {
namespace {

// One decoder takes all the chunks, so its state carries over. Nothing tells it that input ended,
// so an unfinished sequence after the last chunk produces no text.
std::string decode_all(Encoding e, std::initializer_list<std::string_view> chunks) {
  OutputDecoder d(e);
  std::string out;
  for (std::string_view c : chunks) out += d.decode(c);
  return out;
}

TEST(Encoding, LabelsOfTheStandardWithUtf8ForTheRest) {
  // Case and white space around a label are ignored, including the non-ASCII spaces U+3000 and
  // U+00A0. The name is that of the encoding the standard assigns, so latin1 gives windows-1252;
  // cp949 is not among its labels and gives UTF-8.
  const std::pair<const char*, const char*> cases[] = {
      {"  EUC-KR \t", "EUC-KR"}, {"\u3000euc-kr\u00A0", "EUC-KR"}, {"", "UTF-8"},
      {"cp949", "UTF-8"},         {"latin1", "windows-1252"},     {"iso-8859-1", "windows-1252"},
      {"Shift_JIS", "Shift_JIS"}, {"gb2312", "GBK"},             {"GB18030", "gb18030"},
      {"big5", "Big5"},           {"utf-16", "UTF-16LE"},        {"iso-2022-kr", "replacement"},
      {"ks_c_5601-1987", "EUC-KR"}, {"utf8", "UTF-8"},           {"iso-8859-16", "ISO-8859-16"},
      // A stray continuation byte is no white space: it stays, and the label is unknown.
      {"euc-kr \x80", "UTF-8"},
  };
  for (const auto& [label, name] : cases) EXPECT_EQ(encoding_for_label(label).name(), name) << label;
  EXPECT_EQ(encoding_for_label("UTF-8"), utf8());
}

TEST(Encoding, Utf8OutputAcrossChunksWithReplacements) {
  const Encoding e = utf8();
  OutputDecoder d(e);
  // 한 is ED 95 9C; the first two bytes are held back until the third arrives.
  EXPECT_EQ(d.decode("\xED\x95"), "");
  EXPECT_EQ(d.decode("\x9C!"), "한!");
  EXPECT_EQ(decode_all(e, {"a\xFF" "b"}), "a\uFFFDb");
  EXPECT_EQ(decode_all(e, {"\xEF\xBB\xBFx"}), "\uFEFFx");  // a byte-order mark is kept
  // The held bytes E2 82 become one replacement character once x shows that they cannot be
  // completed, and x itself is kept.
  EXPECT_EQ(decode_all(e, {"\xE2\x82", "x"}), "\uFFFDx");
  EXPECT_EQ(decode_all(e, {"\xF0\x9F\x98"}), "");  // never told that input ended
  // Runs of ASCII are copied whole: what stands inside or after them still
  // decodes at every offset.
  const std::string run(19, 'x');
  for (std::size_t cut = 0; cut <= run.size(); ++cut) {
    const std::string bytes = run.substr(0, cut) + "\xFF" + run.substr(cut) + "\xED\x95";
    EXPECT_EQ(decode_all(e, {bytes, "\x9C" + run}), run.substr(0, cut) + "\uFFFD" + run.substr(cut) + "한" + run)
        << cut;
  }
}

TEST(Encoding, LegacyEncodingsDecodeInChunks) {
  const Encoding kr = encoding_for_label("euc-kr");
  EXPECT_EQ(decode_all(kr, {"\xC7", "\xD1\xB1\xDB"}), "한글");
  EXPECT_EQ(decode_all(kr, {"\x81\x41"}), "갂");  // the extended code page
  // The standard's error rule: an ASCII byte after a lead is its own
  // character, also when a chunk ends between them; 0x80 and 0xFF lead nothing.
  EXPECT_EQ(decode_all(kr, {"a\x81", " b\x81\xFF\x80\xFF"}), "a\uFFFD b\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(decode_all(encoding_for_label("shift_jis"), {"\x82\xA0"}), "あ");
  EXPECT_EQ(decode_all(encoding_for_label("windows-1252"), {"\x80\x81"}), "\u20AC\u0081");
  // The 0 byte completes the A begun in the first chunk, and FF FE is then an ordinary U+FEFF. The
  // explicit length is needed because the chunk starts with a zero byte.
  EXPECT_EQ(decode_all(encoding_for_label("utf-16le"), {"A", std::string_view("\0\xFF\xFE", 3)}),
            "A\uFEFF");
  // This encoding gives a single U+FFFD for the whole stream, however many chunks follow.
  EXPECT_EQ(decode_all(encoding_for_label("replacement"), {"abc", "def"}), "\uFFFD");
  EXPECT_EQ(decode_all(encoding_for_label("x-user-defined"), {"a\x80\xFF"}), "a\uF780\uF7FF");
  EXPECT_EQ(decode_all(encoding_for_label("iso-8859-16"), {"\xA4\xAA"}), "\u20AC\u0218");
  EXPECT_EQ(decode_all(encoding_for_label("euc-jp"), {"\xFF"}), "\uFFFD");
}

TEST(Encoding, EveryEncodingDecodesAscii) {
  for (const char* label : {"ibm866", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5",
                            "iso-8859-6", "iso-8859-7", "iso-8859-8", "iso-8859-8-i", "iso-8859-10",
                            "iso-8859-13", "iso-8859-14", "iso-8859-15", "iso-8859-16", "koi8-r",
                            "koi8-u", "macintosh", "windows-874", "windows-1250", "windows-1251",
                            "windows-1253", "windows-1254", "windows-1255", "windows-1256",
                            "windows-1257", "windows-1258", "x-mac-cyrillic", "gbk", "gb18030",
                            "big5", "euc-jp", "iso-2022-jp", "shift_jis", "euc-kr"}) {
    EXPECT_EQ(decode_all(encoding_for_label(label), {"ls -la"}), "ls -la") << label;
    EXPECT_EQ(encode_input(encoding_for_label(label), "ls -la"), "ls -la") << label;
  }
}

TEST(Encoding, InputWithQuestionMarksForWhatCannotBeSent) {
  const Encoding kr = encoding_for_label("euc-kr");
  EXPECT_EQ(encode_input(kr, "한글"), "\xC7\xD1\xB1\xDB");
  // The emoji is one code point, so it costs one question mark, not one for each of its four UTF-8
  // bytes.
  EXPECT_EQ(encode_input(kr, "한\U0001F600글"), "\xC7\xD1?\xB1\xDB");
  // The standard has no encoder for UTF-16LE or replacement and uses UTF-8 for output there, so é
  // passes unchanged.
  EXPECT_EQ(encode_input(encoding_for_label("utf-16le"), "é"), "é");
  EXPECT_EQ(encode_input(encoding_for_label("replacement"), "é"), "é");
  // The label means windows-1252, which has the euro sign at 0x80.
  EXPECT_EQ(encode_input(encoding_for_label("latin1"), "é€ж"), "\xE9\x80?");
  EXPECT_EQ(encode_input(encoding_for_label("x-user-defined"), "a\uF780é"), "a\x80?");
  EXPECT_EQ(encode_input(encoding_for_label("iso-8859-16"), "Șx한"), "\xAAx?");
  // This encoding has shift states: ESC $ B opens the two-byte set, in which あ is 24 22, and ESC (
  // B returns to ASCII at the end.
  EXPECT_EQ(encode_input(encoding_for_label("iso-2022-jp"), "あ"), "\x1B$B$\"\x1B(B");
  // The return to ASCII has to come before the question mark, which would otherwise be read as
  // half of a two-byte character.
  EXPECT_EQ(encode_input(encoding_for_label("iso-2022-jp"), "あ한"), "\x1B$B$\"\x1B(B?");
  EXPECT_EQ(encode_input(utf8(), "\U0001F600"), "\U0001F600");
}

}  // namespace
}  // namespace orv_core::encoding
