/*
 * Tables of paths and expected results for string helpers that normalise, join and split POSIX
 * paths, compared as plain text with no file system involved.
 */
#include "orv_sftp/posix.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(PosixPaths, Normalize) {
  // One trailing slash survives, so "a/../" gives "./" while "a/.." gives ".". A ".." with nothing
  // left to cancel stays in a relative path but is dropped at the root.
  const std::vector<Case> cases = {
      {"/a/./b/../c/", "/a/c/"}, {"a//b", "a/b"}, {"../x", "../x"},  {"a/../..", ".."},
      {"/../a", "/a"},           {"a/..", "."},   {"a/../", "./"},   {"/", "/"},
      {"", "."},                 {"../../a/..", "../.."},            {"//x//", "/x/"},
  };
  for (const auto& c : cases) EXPECT_EQ(orv_sftp::posix::normalize(c.in), c.out) << c.in;
}

TEST(PosixPaths, Join) {
  using orv_sftp::posix::join;
  EXPECT_EQ(join("/home", "docs"), "/home/docs");
  EXPECT_EQ(join("/home/", "../etc"), "/etc");
  EXPECT_EQ(join("/", "/"), "/");
  EXPECT_EQ(join("", ""), ".");
  // An absolute second part does not replace the first, and the joined text is normalised
  // afterwards.
  EXPECT_EQ(join("a", "/b"), "a/b");
  EXPECT_EQ(join("/x", "/y"), "/x/y");
  EXPECT_EQ(join("", "b/./c"), "b/c");
  EXPECT_EQ(join("/a/", ""), "/a/");
}

TEST(PosixPaths, DirnameBasenameAndTrailingSlashes) {
  const std::vector<Case> dirnames = {{"/a/b", "/a"}, {"/a/b/", "/a"}, {"a", "."}, {"/a", "/"},
                                      {"//a", "/"},   {"///", "/"},    {"a//b", "a"}, {"", "."},
                                      {"/a//b//", "/a"}};
  for (const auto& c : dirnames) EXPECT_EQ(orv_sftp::posix::dirname(c.in), c.out) << c.in;

  // The root has an empty basename, although its dirname is "/"; an empty path has dirname "." but
  // basename "".
  const std::vector<Case> basenames = {{"/a/b/", "b"}, {"/", ""}, {"a", "a"}, {"", ""}, {"x/y", "y"}};
  for (const auto& c : basenames) EXPECT_EQ(orv_sftp::posix::basename(c.in), c.out) << c.in;

  const std::vector<Case> stripped = {{"/", "/"}, {"//", "/"}, {"/a//", "/a"}, {"", ""},
                                      {"a/", "a"}, {"/a/b", "/a/b"}};
  for (const auto& c : stripped) EXPECT_EQ(orv_sftp::remote::strip_trailing_slashes(c.in), c.out) << c.in;
}

}  // namespace
