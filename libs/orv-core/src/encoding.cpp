/*
 * Finds a text encoding by its label, decodes a stream of bytes in it to UTF-8 and encodes UTF-8
 * input back into it. One table row per encoding names the ICU converters for the two directions,
 * or marks a special case that is handled by code here. OutputDecoder keeps unfinished sequences
 * between calls, so a stream is fed through decode() piece by piece and closed by one finish().
 * Bad input never fails either direction: decoding puts U+FFFD in its place, and encoding writes
 * "?" for a character that the encoding lacks.
 */
#include "orv_core/encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "orv_core/utf8.hpp"

namespace orv_core::encoding {

// Tells where a row departs from plain ICU conversion. Utf16 is decoded by ICU but passes input on
// as UTF-8; EucKr is decoded here and encoded by ICU; UserDefined and Latin10 use no converter in
// either direction.
enum class Special { None, Utf8, Utf16, Replacement, UserDefined, Latin10, EucKr };

// One row of the table. A null converter name means that ICU has no part in that direction, and
// `special` then decides what happens. Labels must be written in lower case, because find_label()
// lowers only the text it looks for.
struct EncodingInfo {
  const char* name;
  const char* icu_decode;  // ICU converter for output
  const char* icu_encode;  // ICU converter for input
  Special special;
  std::initializer_list<const char*> labels;
};

// Turns a table row into an Encoding and back. The rows have static storage, so the pointer inside
// an Encoding stays valid however long it is kept.
struct EncodingAccess {
  static Encoding make(const EncodingInfo* info) { return Encoding(info); }
  static const EncodingInfo* info(Encoding e) { return e.info_; }
};

namespace {

// The encodings of the WHATWG Encoding Standard with their labels.
const EncodingInfo kEncodings[] = {
    {"UTF-8", nullptr, nullptr, Special::Utf8,
     {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {"IBM866", "IBM866", "IBM866", Special::None, {"866", "cp866", "csibm866", "ibm866"}},
    {"ISO-8859-2", "ISO-8859-2", "ISO-8859-2", Special::None,
     {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
      "iso_8859-2:1987", "l2", "latin2"}},
    {"ISO-8859-3", "ISO-8859-3", "ISO-8859-3", Special::None,
     {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
      "iso_8859-3:1988", "l3", "latin3"}},
    {"ISO-8859-4", "ISO-8859-4", "ISO-8859-4", Special::None,
     {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
      "iso_8859-4:1988", "l4", "latin4"}},
    {"ISO-8859-5", "ISO-8859-5", "ISO-8859-5", Special::None,
     {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
      "iso_8859-5", "iso_8859-5:1988"}},
    {"ISO-8859-6", "ISO-8859-6", "ISO-8859-6", Special::None,
     {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
      "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
      "iso_8859-6", "iso_8859-6:1987"}},
    {"ISO-8859-7", "ISO-8859-7", "ISO-8859-7", Special::None,
     {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
      "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    {"ISO-8859-8", "ISO-8859-8", "ISO-8859-8", Special::None,
     {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
      "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
    {"ISO-8859-8-I", "ISO-8859-8-I", "ISO-8859-8-I", Special::None,
     {"csiso88598i", "iso-8859-8-i", "logical"}},
    {"ISO-8859-10", "ISO-8859-10", "ISO-8859-10", Special::None,
     {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    {"ISO-8859-13", "ISO-8859-13", "ISO-8859-13", Special::None,
     {"iso-8859-13", "iso8859-13", "iso885913"}},
    {"ISO-8859-14", "ISO-8859-14", "ISO-8859-14", Special::None,
     {"iso-8859-14", "iso8859-14", "iso885914"}},
    {"ISO-8859-15", "ISO-8859-15", "ISO-8859-15", Special::None,
     {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    // ICU's data on this platform has no converter for it: a table of our own.
    {"ISO-8859-16", nullptr, nullptr, Special::Latin10, {"iso-8859-16"}},
    {"KOI8-R", "KOI8-R", "KOI8-R", Special::None, {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"KOI8-U", "KOI8-U", "KOI8-U", Special::None, {"koi8-ru", "koi8-u"}},
    {"macintosh", "macintosh", "macintosh", Special::None,
     {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {"windows-874", "windows-874", "windows-874", Special::None,
     {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {"windows-1250", "windows-1250", "windows-1250", Special::None,
     {"cp1250", "windows-1250", "x-cp1250"}},
    {"windows-1251", "windows-1251", "windows-1251", Special::None,
     {"cp1251", "windows-1251", "x-cp1251"}},
    {"windows-1252", "windows-1252", "windows-1252", Special::None,
     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
      "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
      "us-ascii", "windows-1252", "x-cp1252"}},
    {"windows-1253", "windows-1253", "windows-1253", Special::None,
     {"cp1253", "windows-1253", "x-cp1253"}},
    {"windows-1254", "windows-1254", "windows-1254", Special::None,
     {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
      "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
    {"windows-1255", "windows-1255", "windows-1255", Special::None,
     {"cp1255", "windows-1255", "x-cp1255"}},
    {"windows-1256", "windows-1256", "windows-1256", Special::None,
     {"cp1256", "windows-1256", "x-cp1256"}},
    {"windows-1257", "windows-1257", "windows-1257", Special::None,
     {"cp1257", "windows-1257", "x-cp1257"}},
    {"windows-1258", "windows-1258", "windows-1258", Special::None,
     {"cp1258", "windows-1258", "x-cp1258"}},
    {"x-mac-cyrillic", "x-mac-cyrillic", "x-mac-cyrillic", Special::None,
     {"x-mac-cyrillic", "x-mac-ukrainian"}},
    // The standard decodes GBK with its gb18030 decoder.
    {"GBK", "gb18030", "GBK", Special::None,
     {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
      "iso-ir-58", "x-gbk"}},
    {"gb18030", "gb18030", "gb18030", Special::None, {"gb18030"}},
    {"Big5", "Big5-HKSCS", "Big5-HKSCS", Special::None,
     {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"EUC-JP", "EUC-JP", "EUC-JP", Special::None, {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"ISO-2022-JP", "ISO-2022-JP", "ISO-2022-JP", Special::None, {"csiso2022jp", "iso-2022-jp"}},
    {"Shift_JIS", "windows-31j", "windows-31j", Special::None,
     {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    // The extended Korean code page, as the standard's EUC-KR is; decoded by
    // the standard's own rules over that page's pairs.
    {"EUC-KR", nullptr, "windows-949", Special::EucKr,
     {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
      "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
    {"replacement", nullptr, nullptr, Special::Replacement,
     {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
    {"UTF-16BE", "UTF-16BE", nullptr, Special::Utf16, {"unicodefffe", "utf-16be"}},
    {"UTF-16LE", "UTF-16LE", nullptr, Special::Utf16,
     {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {"x-user-defined", nullptr, nullptr, Special::UserDefined, {"x-user-defined"}},
};

// ISO-8859-16 from 0xA0 on; below that bytes map to the same code point.
constexpr std::array<char16_t, 96> kLatin10 = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// Walks the rows in order and gives the first one that lists the label, or null when none does.
// The choice of a fallback is left to the caller.
const EncodingInfo* find_label(std::string_view label) {
  // The standard trims ASCII white space and compares without ASCII case.
  while (!label.empty() && (label.front() == ' ' || (label.front() >= '\t' && label.front() <= '\r'))) {
    label.remove_prefix(1);
  }
  while (!label.empty() && (label.back() == ' ' || (label.back() >= '\t' && label.back() <= '\r'))) {
    label.remove_suffix(1);
  }
  std::string lower(label);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const EncodingInfo& e : kEncodings) {
    for (const char* l : e.labels) {
      if (lower == l) return &e;
    }
  }
  return nullptr;
}

// Any malformed or unmappable input becomes U+FFFD, whatever the converter's
// own substitution character would be.
void to_u_replace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                  UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  // Clearing the error tells ICU that the bad sequence has been dealt with; left set, it would
  // stop the conversion at this point.
  const UChar replacement = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

// The standard's EUC-KR index: lead 0x81..0xFE by trail 0x41..0xFE as the
// extended code page maps them, 0 where the standard maps nothing (ICU's
// private-use mappings of the user-defined area included).
constexpr std::size_t kEucKrTrails = 190;
// Built on first use and then shared by all decoders; the static makes that happen once, even with
// several threads. Each of the 126 leads has 190 slots: the pair B0 A1 sits at 47 * 190 + 96 =
// 9026 and holds U+AC00. If the converter cannot be opened the table stays 0, and each pair
// decodes to U+FFFD.
const std::vector<char16_t>& euc_kr_index() {
  static const std::vector<char16_t> index = [] {
    std::vector<char16_t> t(126 * kEucKrTrails, 0);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("windows-949", &err);
    if (U_FAILURE(err)) return t;
    // An unmapped pair has to fail here. With the default callback it would give a substitute
    // character, which would enter the table as if it were a real mapping.
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
      for (unsigned trail = 0x41; trail <= 0xFE; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        UChar out[4];
        err = U_ZERO_ERROR;
        // A pair that failed may leave state in the converter, which must not leak into the next
        // one.
        ucnv_reset(cnv);
        const int32_t n = ucnv_toUChars(cnv, out, 4, pair, 2, &err);
        // Only a pair that gives exactly one unit is a mapping; the range is Unicode's private use
        // area. Skipped slots keep their 0.
        if (U_FAILURE(err) || n != 1 || (out[0] >= 0xE000 && out[0] <= 0xF8FF)) continue;
        t[(lead - 0x81) * kEucKrTrails + (trail - 0x41)] = out[0];
      }
    }
    ucnv_close(cnv);
    return t;
  }();
  return index;
}

// Gives null when ICU cannot open the name. The caller owns the converter and must close it. ICU's
// warnings do not count as failures here.
UConverter* open_converter(const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(name, &err);
  if (U_FAILURE(err)) return nullptr;
  return cnv;
}

// Joins surrogate pairs into one code point before writing UTF-8: D83D DE00 gives 0x10000 + (0x3D
// << 10) + 0x200 = 0x1F600. A surrogate without its partner is written as U+FFFD, since UTF-8 has
// no form for it.
void append_utf16(std::string& out, const UChar* units, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    orv_core::utf8::append(out, cp);
  }
}

// The reverse of append_utf16(), splitting code points from 0x10000 on into two units. The loop
// has no step of its own: utf8::next() moves `i` forward.
std::u16string to_utf16(std::string_view utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = utf8::next(utf8, i);
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Encodes the whole text; none when a character cannot be represented.
std::optional<std::string> icu_encode(UConverter* cnv, std::u16string_view units) {
  // One converter serves many calls, and an earlier one may have stopped in the middle at a
  // character it could not represent.
  ucnv_reset(cnv);
  // A first guess at the size. If it is too small, ICU reports the full length needed, and the
  // loop runs again from the start with that much room.
  std::string out(units.size() * 4 + 16, '\0');
  for (;;) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                                      reinterpret_cast<const UChar*>(units.data()),
                                      static_cast<int32_t>(units.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n) + 16);
      ucnv_reset(cnv);
      continue;
    }
    if (U_FAILURE(err)) return std::nullopt;
    // Cuts off the unused rest, so the text has no zero bytes at its end.
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
}

// Encodes a single character, or gives nothing when the encoding lacks it. `cnv` may be null for
// the two encodings handled by hand; the default branch needs an open converter.
std::optional<std::string> encode_char(Special special, UConverter* cnv, char32_t cp) {
  switch (special) {
    case Special::UserDefined:
      if (cp < 0x80) return std::string(1, static_cast<char>(cp));
      // The upper 128 bytes live at U+F780 to U+F7FF, as decode() puts them there, so U+F7FF goes
      // back to the byte 0xFF.
      if (cp >= 0xF780 && cp <= 0xF7FF) return std::string(1, static_cast<char>(cp - 0xF780 + 0x80));
      return std::nullopt;
    case Special::Latin10:
      if (cp < 0xA0) return std::string(1, static_cast<char>(cp));
      // Searches the decoding table backwards, as the position gives the byte: U+0104 stands at
      // index 1 and becomes 0xA1.
      for (std::size_t k = 0; k < kLatin10.size(); ++k) {
        if (kLatin10[k] == cp) return std::string(1, static_cast<char>(0xA0 + k));
      }
      return std::nullopt;
    default: {
      std::string utf8;
      orv_core::utf8::append(utf8, cp);
      return icu_encode(cnv, to_utf16(utf8));
    }
  }
}

}  // namespace

std::string_view Encoding::name() const { return info_->name; }

// Relies on UTF-8 being the first row, as encoding_for_label() does for its fallback. New rows
// must go after it.
Encoding utf8() { return EncodingAccess::make(&kEncodings[0]); }

// Never fails: an unknown or empty label means UTF-8. A caller that has to tell a wrong label from
// a real one cannot do so from the result.
Encoding encoding_for_label(std::string_view label) {
  const EncodingInfo* info = find_label(utf8::trim_white_space(label));
  return EncodingAccess::make(info ? info : &kEncodings[0]);
}

// What a decoder carries from one call to the next. An open `cnv` takes precedence over `special`;
// without one, `special` picks the branch and with it the field that holds the state. The
// converter belongs to this struct and is closed with it.
struct OutputDecoder::Impl {
  Special special = Special::Utf8;
  orv_core::utf8::Decoder utf8;
  UConverter* cnv = nullptr;
  bool replaced = false;  // the replacement decoder has given its one U+FFFD
  unsigned char lead = 0;  // EUC-KR: a lead byte waiting for its trail

  ~Impl() {
    if (cnv) ucnv_close(cnv);
  }
};

OutputDecoder::OutputDecoder(Encoding encoding)
    : encoding_(encoding), impl_(std::make_unique<Impl>()) {
  const EncodingInfo* info = EncodingAccess::info(encoding);
  impl_->special = info->special;
  // UTF-8, EUC-KR and the encodings done by hand have no converter name and leave `cnv` null,
  // which sends decode() to its switch.
  if (info->icu_decode) {
    impl_->cnv = open_converter(info->icu_decode);
    if (impl_->cnv) {
      UErrorCode err = U_ZERO_ERROR;
      // Set before the first byte is decoded, so that bad input gives U+FFFD from the start.
      ucnv_setToUCallBack(impl_->cnv, to_u_replace, nullptr, nullptr, nullptr, &err);
    } else {
      impl_->special = Special::Utf8;  // unreachable with the converters listed above
    }
  }
}

// Defaulted here and not in the class, because Impl is a complete type only from this point on.
OutputDecoder::OutputDecoder(OutputDecoder&&) noexcept = default;
OutputDecoder& OutputDecoder::operator=(OutputDecoder&&) noexcept = default;
OutputDecoder::~OutputDecoder() = default;

// Decodes one piece of a stream and returns the text that is complete so far. A character cut off
// at the end of `bytes` is held back until the next call or finish(), so pieces may be split
// anywhere but must arrive in order.
std::string OutputDecoder::decode(std::string_view bytes) {
  std::string out;
  Impl& d = *impl_;
  if (d.cnv) {
    // Enough for usual input; the loop below copes when it is not.
    std::vector<UChar> units(bytes.size() * 2 + 16);
    const char* src = bytes.data();
    const char* const src_end = bytes.data() + bytes.size();
    for (;;) {
      UChar* target = units.data();
      UErrorCode err = U_ZERO_ERROR;
      // ICU moves `src` forward as it reads, so the next turn goes on where this one stopped. The
      // `false` says that more input may follow, which makes ICU keep an incomplete sequence
      // instead of reporting it.
      ucnv_toUnicode(d.cnv, &target, units.data() + units.size(), &src, src_end, nullptr, false, &err);
      append_utf16(out, units.data(), static_cast<std::size_t>(target - units.data()));
      // The error code steers the loop and not `src`, because ICU may have read all input while
      // output still waits inside the converter.
      if (err != U_BUFFER_OVERFLOW_ERROR) break;
      units.resize(units.size() + std::max<std::size_t>(static_cast<std::size_t>(src_end - src), 16));
    }
    return out;
  }
  out.reserve(bytes.size());
  switch (d.special) {
    case Special::Replacement:
      // The whole stream becomes a single U+FFFD, given with the first byte that arrives. An empty
      // piece does not trigger it.
      if (!bytes.empty() && !d.replaced) {
        d.replaced = true;
        orv_core::utf8::append(out, 0xFFFD);
      }
      break;
    case Special::UserDefined:
      for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // ASCII stays, and the upper half moves into the private use area: 0x80 becomes U+F780 and
        // 0xFF becomes U+F7FF, which encode_char() turns back.
        orv_core::utf8::append(out, b < 0x80 ? char32_t(b) : char32_t(0xF780 + b - 0x80));
      }
      break;
    case Special::EucKr: {
      const std::vector<char16_t>& index = euc_kr_index();
      for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (d.lead) {
          // The waiting lead is used up whether or not the pair is mapped, so the byte after this
          // one starts afresh.
          const unsigned lead = std::exchange(d.lead, 0);
          // A trail outside the table's range must not be used as an index, and counts as
          // unmapped. B0 A1 gives U+AC00; B0 20 gives U+FFFD and then the space, while an unmapped
          // trail from 0x80 up is swallowed together with its lead.
          const char16_t cp = b >= 0x41 && b <= 0xFE ? index[(lead - 0x81) * kEucKrTrails + (b - 0x41)] : 0;
          if (cp) {
            orv_core::utf8::append(out, cp);
            continue;
          }
          orv_core::utf8::append(out, 0xFFFD);
          // An ASCII byte after a lead is not part of the pair.
          if (b < 0x80) out += static_cast<char>(b);
        } else if (b < 0x80) {
          out += static_cast<char>(b);
        } else if (b >= 0x81 && b <= 0xFE) {
          d.lead = b;
        } else {
          // Only 0x80 and 0xFF get here, as neither is ASCII nor a possible lead.
          orv_core::utf8::append(out, 0xFFFD);
        }
      }
      break;
    }
    case Special::Latin10:
      for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes below 0xA0 are their own code point; the table starts at 0xA0, so 0xA4 reads index
        // 4, U+20AC.
        orv_core::utf8::append(out, b < 0xA0 ? char32_t(b) : char32_t(kLatin10[b - 0xA0]));
      }
      break;
    default:
      d.utf8.feed(bytes, out);
      break;
  }
  return out;
}

// Ends the stream and returns what was still held back, normally U+FFFD for a character that never
// got its last bytes. Encodings without a branch here hold no partial input, so their result is
// empty.
std::string OutputDecoder::finish() {
  std::string out;
  Impl& d = *impl_;
  if (d.cnv) {
    UChar units[8];
    UChar* target = units;
    const char* src = nullptr;
    UErrorCode err = U_ZERO_ERROR;
    // No bytes are passed, only the flush flag. ICU then treats a held sequence as truncated and
    // hands it to to_u_replace().
    ucnv_toUnicode(d.cnv, &target, units + 8, &src, src, nullptr, true, &err);
    append_utf16(out, units, static_cast<std::size_t>(target - units));
  } else if (d.special == Special::EucKr) {
    // A lead whose trail never came counts as one bad character.
    if (std::exchange(d.lead, 0)) orv_core::utf8::append(out, 0xFFFD);
  } else if (d.special == Special::Utf8 || d.special == Special::Utf16) {
    d.utf8.finish(out);
  }
  return out;
}

// For text that is there as a whole: one decoder is fed once and closed, so a cut-off last
// character still shows up as U+FFFD.
std::string decode_all(Encoding encoding, std::string_view bytes) {
  OutputDecoder decoder(encoding);
  std::string out = decoder.decode(bytes);
  out += decoder.finish();
  return out;
}

// Tries the whole text first and falls back to single characters only when something in it cannot
// be represented. "aż" in windows-1252 fails as a whole, and the second pass gives "a?".
std::string encode_input(Encoding encoding, std::string_view input) {
  const EncodingInfo* info = EncodingAccess::info(encoding);
  switch (info->special) {
    // These three send input as UTF-8, as the WHATWG standard does for output in them, so the text
    // passes through unchanged.
    case Special::Utf8:
    case Special::Utf16:
    case Special::Replacement: return std::string(input);
    default: break;
  }
  UConverter* cnv = nullptr;
  if (info->icu_encode) {
    cnv = open_converter(info->icu_encode);
    if (!cnv) return std::string(input);  // unreachable with the converters listed above
    UErrorCode err = U_ZERO_ERROR;
    // An unmappable character has to make the conversion fail, which icu_encode() reports as
    // nothing. ICU's default would slip in its own substitute, and the "?" pass would never run.
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  }
  std::string out;
  bool complete = true;
  if (cnv) {
    // Converting in one go lets an encoding with shift states, such as ISO-2022-JP, switch only
    // where the text needs it.
    if (auto whole = icu_encode(cnv, to_utf16(input))) {
      out = std::move(*whole);
    } else {
      complete = false;
    }
  } else {
    // The encodings without a converter go through encode_char() straight away, stopping at the
    // first character they lack.
    for (std::size_t i = 0; i < input.size() && complete;) {
      const auto bytes = encode_char(info->special, cnv, utf8::next(input, i));
      if (bytes) out += *bytes; else complete = false;
    }
  }
  if (!complete) {
    // Again one character at a time, "?" for those the encoding lacks.
    out.clear();
    // Starts over from the first character, since the output of the failed attempt has been
    // dropped. Each character is a conversion of its own here, so none depends on the one before
    // it.
    for (std::size_t i = 0; i < input.size();) {
      const auto bytes = encode_char(info->special, cnv, utf8::next(input, i));
      out += bytes ? *bytes : std::string("?");
    }
  }
  // The converter is opened in this function and must be closed on the way out, so a new return
  // placed after the opening needs to close it as well.
  if (cnv) ucnv_close(cnv);
  return out;
}

}  // namespace orv_core::encoding
