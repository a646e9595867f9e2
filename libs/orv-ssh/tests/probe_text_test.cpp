/*
 * Feeds ill-formed UTF-8 through parse_probe and unquote and checks the cleaned text. Replacement
 * goes byte by byte: a bad sequence of three bytes gives three replacement characters, while
 * well-formed text passes unchanged. The 64-character limit applies to the result.
 */
#include <gtest/gtest.h>

#include <string>

#include "orv_core/utf8.hpp"
#include "orv_ssh/probe.hpp"

namespace orv_ssh::probe {
namespace {

constexpr std::string_view kFffd = "\xef\xbf\xbd";

std::string replacements(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += kFffd;
  return out;
}

// Probe answers come from the remote side and are stored and shown: every
// ill-formed byte must come out as U+FFFD, never raw.
TEST(ProbeText, IllFormedUtf8BecomesReplacementCharacters) {
  // Each row gives raw bytes and the text they must become.
  struct Case {
    const char* what;
    std::string bytes;
    std::string cleaned;
  } cases[] = {
      {"above U+10FFFF", "\xf4\x90\x80\x80", replacements(4)},
      {"surrogate", "\xed\xa0\x80", replacements(3)},
      {"overlong two-byte slash", "\xc0\xaf", replacements(2)},
      {"overlong three-byte NUL", "\xe0\x80\x80", replacements(3)},
      {"overlong four-byte", "\xf0\x80\x80\xaf", replacements(4)},
      {"five-byte form", "\xf8\x88\x80\x80\x80", replacements(5)},
      {"lone continuation", "1\x80" "2", "1" + replacements(1) + "2"},
      {"cut short at the end", "12\xe2\x82", "12" + replacements(2)},
      {"cut short by ASCII", "\xe2\x82" "x", replacements(2) + "x"},
      {"byte FF", "\xff", replacements(1)},
      {"well-formed kept", "\xed\x95\x9c \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
       "\xed\x95\x9c \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    // The version also gets a fixed tail of two bad sequences, 4 + 3 bytes, hence the 7 extra
    // replacements expected below. It shows that cleaning goes on after the first fault.
    const auto info = parse_probe("Linux 6.1 x86_64\nNAME=" + c.bytes + "\nVERSION_ID=" + c.bytes +
                                  "\xf4\x90\x80\x80\xed\xa0\x80\n");
    ASSERT_TRUE(info) << c.what;
    EXPECT_EQ(info->name, c.cleaned) << c.what;
    EXPECT_EQ(info->version, c.cleaned + replacements(7)) << c.what;
    EXPECT_TRUE(orv_core::utf8::is_valid(info->version)) << c.what;
  }
}

TEST(ProbeText, KernelWordsAndLimitAreCleanedToo) {
  // The kernel and machine words are cleaned like the values, and bad bytes in them do not make
  // the line unreadable.
  const auto info = parse_probe("Linux 6.1\xed\xa0\x80 x86\xc0\xaf\n");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kernel, "6.1" + replacements(3));
  EXPECT_EQ(info->arch, "x86" + replacements(2));
  // A replacement character counts as one of the 64.
  EXPECT_EQ(unquote(std::string(100, '\xff')), replacements(64));
  // The control character is dropped without using up any of the limit: 62 letters and two
  // replacements make 64, and the third replacement is cut.
  EXPECT_EQ(unquote(std::string(62, 'v') + "\x01\xed\xa0\x80"), std::string(62, 'v') + replacements(2));
}

}  // namespace
}  // namespace orv_ssh::probe
