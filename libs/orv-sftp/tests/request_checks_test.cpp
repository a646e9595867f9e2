/*
 * Checks a transfer request before any work starts, with no server involved. The request, in JSON,
 * either lists items or gives sources with one target folder; the answer is the message for the
 * user, or nothing if the request is acceptable. Two further helpers are covered: one drops
 * folders that a Windows server would refuse to create, the other pulls the sources out of an item
 * list.
 */
#include "orv_sftp/request_checks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orv_i18n/message.hpp"

namespace {

using orv_core::Json;
using orv_sftp::localfs::Platform;
using orv_sftp::transfer::Direction;
using orv_sftp::transfer::request_problem;

constexpr const char* kNoItems = "There is nothing to transfer.";
constexpr const char* kBadTarget = "The target folder path is not valid.";

TEST(TransferRequestChecks, FormsAndTargetFolders) {
  // The expected messages are English texts compared in full.
  orv_i18n::set_language("en");
  struct Case {
    const char* request;
    Direction direction;
    Platform local;
    const char* problem;  // nullptr: accepted
  };
  // `items` decides as soon as it is present and not null, even if it is empty or no array, and
  // then no targetDir is needed; null falls back to `sources`. The target is judged by the side
  // that receives it: uploads and relays need a path starting with a slash even on a local Windows
  // machine, while downloads follow the local platform. On Windows that means a drive with a
  // separator or a network share, so "\tmp" and "C:tmp" are refused.
  const std::vector<Case> cases = {
      {R"({"items": [], "sources": ["/a"], "targetDir": "/t"})", Direction::upload, Platform::posix, kNoItems},
      {R"({"items": {}, "sources": ["/a"], "targetDir": "/t"})", Direction::upload, Platform::posix, kNoItems},
      {R"({"items": [{"source": "/a"}]})", Direction::upload, Platform::posix, nullptr},
      {R"({"items": null, "sources": ["/a"], "targetDir": "/t"})", Direction::upload, Platform::posix, nullptr},
      {R"({"items": null, "sources": [], "targetDir": "/t"})", Direction::upload, Platform::posix, kNoItems},
      {R"({"sources": "/a", "targetDir": "/t"})", Direction::upload, Platform::posix, kNoItems},
      {R"({"sources": ["/a"], "targetDir": "home/u"})", Direction::upload, Platform::posix, kBadTarget},
      {R"({"sources": ["/a"], "targetDir": ""})", Direction::upload, Platform::posix, kBadTarget},
      {R"({"sources": ["/a"], "targetDir": 5})", Direction::upload, Platform::posix, kBadTarget},
      {R"({"sources": ["/a"]})", Direction::relay, Platform::posix, kBadTarget},
      {R"({"sources": ["/a"], "targetDir": "C:\\in"})", Direction::relay, Platform::windows, kBadTarget},
      {R"({"sources": ["/a"], "targetDir": "/srv"})", Direction::relay, Platform::windows, nullptr},
      {R"({"sources": ["/a"], "targetDir": "/tmp"})", Direction::download, Platform::posix, nullptr},
      {R"({"sources": ["/a"], "targetDir": "tmp"})", Direction::download, Platform::posix, kBadTarget},
      {R"({"sources": ["/a"], "targetDir": "C:\\Users\\me\\Downloads"})", Direction::download, Platform::windows, nullptr},
      {R"({"sources": ["/a"], "targetDir": "\\\\nas\\share\\in"})", Direction::download, Platform::windows, nullptr},
      {R"({"sources": ["/a"], "targetDir": "/tmp"})", Direction::download, Platform::windows, kBadTarget},
      {R"({"sources": ["/a"], "targetDir": "\\tmp"})", Direction::download, Platform::windows, kBadTarget},
      {R"({"sources": ["/a"], "targetDir": "C:tmp"})", Direction::download, Platform::windows, kBadTarget},
  };
  for (const auto& c : cases) {
    const auto request = orv_core::json::parse(c.request);
    ASSERT_TRUE(request.has_value()) << c.request;
    const auto problem = request_problem(*request, c.direction, c.local);
    EXPECT_EQ(problem, c.problem ? std::optional<std::string>(c.problem) : std::nullopt) << c.request;
  }
}

TEST(TransferRequestChecks, FoldersAWindowsServerRefusesAreNotCreated) {
  // The "/C:" prefix marks a Windows server. There "con" is a reserved device name and a name
  // can't end in a dot, so two of the five folders are dropped.
  const std::vector<std::string> folders = {"/C:/up", "/C:/up/con", "/C:/up/ok", "/C:/up/dot.", "/C:/up/ok/x"};
  EXPECT_EQ(orv_sftp::transfer::creatable_folders(folders, Direction::upload),
            (std::vector<std::string>{"/C:/up", "/C:/up/ok", "/C:/up/ok/x"}));
  EXPECT_EQ(orv_sftp::transfer::creatable_folders(folders, Direction::relay).size(), 3u);
  // Without a drive prefix the same name is an ordinary folder and stays.
  EXPECT_EQ(orv_sftp::transfer::creatable_folders({"/home/con"}, Direction::upload),
            std::vector<std::string>{"/home/con"});
  // Downloads create their folders locally, so the list comes back unchanged.
  EXPECT_EQ(orv_sftp::transfer::creatable_folders(folders, Direction::download), folders);
}

TEST(TransferRequestChecks, BatchSourcesKeepItemOrder) {
  // An item without a source, or one that is no object, yields null instead of being skipped, so
  // index 2 of the result still belongs to item 2. A source is passed on as it is, whatever its
  // type.
  const auto items = orv_core::json::parse(R"([{"source": "/a"}, {"target": "/x"}, 7, {"source": {"p": 1}}])");
  ASSERT_TRUE(items.has_value());
  const Json sources = orv_sftp::transfer::batch_sources(*items);
  EXPECT_EQ(sources.dump(), R"(["/a",null,null,{"p":1}])");
}

}  // namespace
