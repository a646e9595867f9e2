/*
 * Checks how a failed write is turned into a notice with a readable reason. The notifier gets a
 * clock set by hand and a vector as its sink, so the gap between notices can be tested to a single
 * tick. The other tests turn errno values and free text into reason strings. Those depend on the
 * i18n language, which outlasts the test that sets it.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "orv_i18n/message.hpp"
#include "orv_rec/write_errors.hpp"

namespace {

using namespace orv_rec::write_errors;
using orv_rec::IoError;

TEST(RecNotice, OncePerSourcePerInterval) {
  std::int64_t now = 1000;
  std::vector<LogWriteError> sent;
  WriteErrorNotifier n([&](const LogWriteError& e) { sent.push_back(e); }, [&] { return now; },
                       60000);
  EXPECT_TRUE(n.notify_reason(WriteSource::Recording, "/d", "r1"));
  EXPECT_TRUE(n.notify_reason(WriteSource::Audit, "/a", "r2"));
  // Recording was last sent at 1000, so at 60999 the interval of 60000 is one short, and at 61000
  // it has passed.
  now += 59999;
  EXPECT_FALSE(n.notify_reason(WriteSource::Recording, "/d", "r3"));
  now += 1;
  EXPECT_TRUE(n.notify_reason(WriteSource::Recording, "/d", "r4"));
  now -= 5000;  // clock set back
  EXPECT_FALSE(n.notify_reason(WriteSource::Recording, "/d", "r5"));
  // The mark is still r4 at 61000, since refused notices do not move it: 56000 + 64999 = 120999 is
  // one short, and 121000 lets r7 through.
  now += 64999;
  EXPECT_FALSE(n.notify_reason(WriteSource::Recording, "/d", "r6"));
  now += 1;
  EXPECT_TRUE(n.notify_reason(WriteSource::Recording, "/d", "r7"));
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].message, "r7");
  EXPECT_EQ(sent[0].to_json().dump(),
            R"({"source":"recording","dir":"/d","message":"r1","at":1000})");
  EXPECT_EQ(sent[1].to_json()["source"], "audit");
}

TEST(RecNotice, ErrnoReasons) {
  orv_i18n::set_language("en");
  struct Case {
    int err;
    std::string text;
  };
  const std::vector<Case> cases = {
      {ENOENT, "Folder not found (ENOENT)"},
      {EACCES, "No permission to write to the folder (EACCES)"},
      {EPERM, "No permission to write to the folder (EACCES)"},
      {ENOTDIR, "A file sits where a folder is needed in the path (ENOTDIR)"},
      {EISDIR, "A folder sits where the file should be (EISDIR)"},
      {EROFS, "The location is read-only (EROFS)"},
      {ENOSPC, "Not enough disk space (ENOSPC)"},
      {EDQUOT, "Disk quota exceeded (EDQUOT)"},
      {EMFILE, "Too many open files (EMFILE)"},
      {ENFILE, "Too many open files (EMFILE)"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_error_reason(IoError::from_errno(c.err)), c.text);
  EXPECT_EQ(write_error_reason(IoError::from_errno(EBUSY)),
            orv_i18n::param_text(std::error_code(EBUSY, std::system_category())));
  orv_i18n::set_language("ko");
  EXPECT_EQ(write_error_reason(IoError::from_errno(ENOSPC)),
            orv_i18n::Msg("be.rec.write.diskFull").render_in("ko") + " (ENOSPC)");
  EXPECT_NE(write_error_reason(IoError::from_errno(ENOSPC)).find("디스크"), std::string::npos);
  // Tests that run later in this process compare English texts.
  orv_i18n::set_language("en");
}

TEST(RecNotice, LongReasonsAreCut) {
  EXPECT_EQ(reason_of_message(std::string(300, 'x')), std::string(300, 'x'));
  EXPECT_EQ(reason_of_message(std::string(301, 'x')), std::string(300, 'x') + "…");
  // 299 letters and one character outside the BMP make 301 UTF-16 units. A cut at 300 would split
  // its surrogate pair, so the whole character goes.
  const std::string astral = std::string(299, 'x') + "\xF0\x9F\x98\x80";
  EXPECT_EQ(reason_of_message(astral), std::string(299, 'x') + "…");
  EXPECT_EQ(write_error_reason(IoError::message(std::string(301, 'y'))), std::string(300, 'y') + "…");
}

}  // namespace
