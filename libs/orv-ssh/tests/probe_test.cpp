/*
 * Checks the parsing of a probe answer, a kernel line followed by os-release lines, into an
 * OsInfo, and the unquoting and cutting of single values.
 */
#include "orv_ssh/probe.hpp"

#include <gtest/gtest.h>

namespace orv_ssh::probe {
namespace {

TEST(Probe, ParsesKernelLineAndOsRelease) {
  const auto ubuntu = parse_probe(
      "Linux 6.8.0-45-generic x86_64\r\nPRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\r\nNAME=\"Ubuntu\"\r\n"
      "VERSION_ID=\"24.04\"\r\n");
  EXPECT_EQ(ubuntu, (OsInfo{"Linux", "Ubuntu", "24.04", "6.8.0-45-generic", "x86_64"}));
  EXPECT_EQ(parse_probe("Darwin 23.6.0 arm64\n"), (OsInfo{"Darwin", "macOS", "", "23.6.0", "arm64"}));
  EXPECT_EQ(parse_probe("  FreeBSD   14.1-RELEASE amd64  ")->name, "FreeBSD");
  // An empty NAME gives way to PRETTY_NAME.
  EXPECT_EQ(parse_probe("Linux 6.1 x86_64\nNAME=\nPRETTY_NAME='Debian GNU/Linux 12'\n")->name,
            "Debian GNU/Linux 12");
  // The last NAME wins, and lower-case keys are not taken for it.
  EXPECT_EQ(parse_probe("Linux 6.1 x86_64\nNAME=A\nNAME=B\n VERSION_ID = 12\nname=x\n")->name, "B");
  EXPECT_EQ(parse_probe("Linux 6.1 x86_64\n VERSION_ID = 12\n")->version, "12");
}

TEST(Probe, RejectsWhatIsNoProbeAnswer) {
  // The first line must have three words: a plain system name, a release that starts with a digit,
  // and the machine.
  for (const char* bad : {"", "sh: uname: not found", "Linux 6.1 x86_64 extra", "Lin.ux 6.1 x86_64",
                          "Linux v6.1 x86_64", "\nLinux 6.1 x86_64"}) {
    EXPECT_FALSE(parse_probe(bad)) << bad;
  }
}

TEST(Probe, UnquoteAndClean) {
  EXPECT_EQ(unquote(" 'Red Hat' "), "Red Hat");
  EXPECT_EQ(unquote("\"open"), "\"open");
  EXPECT_EQ(unquote("\""), "\"");
  EXPECT_EQ(unquote("'mixed\""), "'mixed\"");
  EXPECT_EQ(unquote("a\tb\x01" "c"), "abc");
  EXPECT_EQ(unquote(std::string(70, 'x')), std::string(64, 'x'));
  EXPECT_EQ(unquote(std::string(70, 'x') + "한"), std::string(64, 'x'));
  // The limit counts characters, not bytes: 63 letters and one Hangul syllable make 64, so the
  // second syllable is cut.
  EXPECT_EQ(unquote("\"" + std::string(63, 'y') + "가나\""), std::string(63, 'y') + "가");
}

}  // namespace
}  // namespace orv_ssh::probe
