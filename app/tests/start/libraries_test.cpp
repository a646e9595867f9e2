// The built program loads only what its window needs when it starts: the
// dynamic loader's own account of the files it opens, from a start that ends
// at once (no display), names the web view and never the RDP libraries,
// which open on the first RDP connection.
#include <gtest/gtest.h>

#include <string>

#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace {

using test_support::ScopedEnv;

TEST(ProgramStart, LoadsNoRdpLibraryBeforeAConnection) {
  test_support::ScratchDir scratch;
  const auto log = scratch / "start.log";
  {
    ScopedEnv files("LD_DEBUG", std::string("files"));
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    // Without a display the program says so and ends: its libraries are all loaded by then.
    (void)test_support::run({VARNHELM_EXE}, &log);
  }
  const std::string loaded = test_support::read_file(log);
  ASSERT_NE(loaded.find("graphical display"), std::string::npos) << loaded.substr(0, 2000);
  EXPECT_NE(loaded.find("libwebkit2gtk"), std::string::npos);
  for (const char* library : {"libfreerdp", "libwinpr", "libavcodec"}) {
    EXPECT_EQ(loaded.find(library), std::string::npos) << library;
  }
}

}  // namespace
