/*
 * Checks error texts, the test for a missing file, and the licence file picked for a language tag.
 * io(path) returns a function that joins the path to a system error, so one such function can
 * serve several failures.
 */
#include "orv_core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

using orv_core::error::Error;

TEST(FoundationError, DisplayTexts) {
  const Error io = orv_core::error::io("/data/servers.json")(orv_core::error::from_errno(EACCES));
  EXPECT_EQ(io.display(), std::string("/data/servers.json: ") + std::strerror(EACCES));

  const Error json(orv_core::error::Json{"/data/settings.json", "EOF while parsing at line 1 column 2"});
  EXPECT_EQ(json.display(), "/data/settings.json: invalid JSON: EOF while parsing at line 1 column 2");

  const Error dir(orv_core::error::UserDataDir{"no home folder"});
  EXPECT_EQ(dir.display(), "cannot determine the user data folder: no home folder");
}

TEST(FoundationError, NotFoundIsOnlyTheMissingFileKind) {
  const auto at = orv_core::error::io("x");
  EXPECT_TRUE(at(orv_core::error::from_errno(ENOENT)).is_not_found());
  EXPECT_FALSE(at(orv_core::error::from_errno(EACCES)).is_not_found());
  // ENOTDIR means that a parent in the path is not a folder; it must not pass for a file that is
  // simply absent.
  EXPECT_FALSE(at(orv_core::error::from_errno(ENOTDIR)).is_not_found());
  EXPECT_FALSE(Error(orv_core::error::Json{"x", "bad"}).is_not_found());
}

TEST(EulaFileName, ByLanguageTag) {
  for (const char* tag : {"ko", "ko-KR", "ko_KR"}) {
    EXPECT_EQ(orv_core::eula_file_name(tag), "EULA.ko.txt") << tag;
  }
  // The match is case-sensitive and needs "ko" alone or followed by a hyphen or underscore; other
  // tags get the English file.
  for (const char* tag : {"en", "KO", "kor", "k", "", "ko.KR", "en-ko"}) {
    EXPECT_EQ(orv_core::eula_file_name(tag), "EULA.en.txt") << tag;
  }
}

}  // namespace
