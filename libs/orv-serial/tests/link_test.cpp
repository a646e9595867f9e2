/*
 * Exercises the real serial link against pseudo-terminals: data, line settings, failed opens,
 * exclusive use and breaks. The last tests need no device and check how system errors map to codes
 * and texts and how port names become paths. Where access rights matter, the test stays root and
 * starts a separate probe program as another user, then compares the JSON it prints. Those tests
 * are skipped without root.
 */
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "orv_i18n/message.hpp"
#include "orv_serial/reconnect.hpp"

// Declared by hand because asm/termbits.h, needed for termios2, clashes with the C library headers
// that normally bring terminal definitions and ioctl.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace {

using namespace std::chrono_literals;
using orv_serial::SerialError;
using orv_serial::error::Kind;
using orv_serial::link::FlowControl;
using orv_serial::link::Parity;
using orv_serial::link::SerialSettings;
using orv_serial::reconnect::os_port_path;
using orv_serial::reconnect::Platform;
using serial_test::SocatPair;

// Time-outs and errors are simply tried again until enough bytes have come or 10 s have passed.
// The result can be shorter than wanted, or longer by what the last read brought, so callers
// compare the whole text.
std::string read_some(orv_serial::link::SerialLink& link, std::size_t want) {
  std::string got;
  char buf[256];
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    auto r = link.read(buf);
    if (r && *r > 0) got.append(buf, *r);
  }
  return got;
}

// Runs the open probe as "nobody", whom device modes and exclusive opens
// apply to (root overrides both).
std::string open_as_nobody(const std::string& path) {
  // Clearing the supplementary groups matters as much as the ids: a group kept from root could
  // still open the device.
  std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(ORV_SERIAL_OPEN_PROBE) +
                    " '" + path + "'";
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  // The probe ends its line with a newline; without it the result compares directly with "ok". If
  // the command cannot be started the result is empty.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Follows the link to the terminal device itself, whose mode and owner the tests change.
std::string device_of(const std::filesystem::path& link) { return std::filesystem::canonical(link).string(); }

TEST(SerialLink, DataBothWaysOverAPtyPair) {
  SocatPair pair;
  auto a = orv_serial::link::open(pair.a().string(), {});
  auto b = orv_serial::link::open(pair.b().string(), {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)->name(), pair.a().string());
  ASSERT_TRUE((*a)->set_write_timeout(200ms));
  // The length is given because the text holds a zero byte that would end it early. The bytes also
  // check that CR, LF and 0xff pass unchanged.
  std::string bytes("hello\r\n\0\xff binary", 16);
  ASSERT_EQ((*a)->write(bytes).value_or(0), bytes.size());
  EXPECT_EQ(read_some(**b, bytes.size()), bytes);

  auto clone = (*b)->try_clone();
  ASSERT_TRUE(clone);
  EXPECT_EQ((*clone)->name(), pair.b().string());
  // Written through the clone of b and read at a, which shows that both handles drive the same
  // device.
  ASSERT_TRUE((*clone)->write(std::string("back")));
  EXPECT_EQ(read_some(**a, 4), "back");

  // Nothing waiting: a time-out, even with a zero read time-out.
  ASSERT_TRUE((*a)->set_read_timeout(0ms));
  char buf[8];
  auto r = (*a)->read(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::timed_out);
}

TEST(SerialLink, BulkArrivesWholeAndInOrder) {
  SocatPair pair;
  auto a = orv_serial::link::open(pair.a().string(), {});
  auto b = orv_serial::link::open(pair.b().string(), {});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE((*a)->set_write_timeout(2s));
  // Far more than a terminal hands out per read, read into a buffer that
  // takes several of those at once.
  std::string sent;
  // Running numbers make each stretch of the text different, so a lost, doubled or swapped piece
  // shows in the comparison.
  for (int i = 0; sent.size() < 300000; ++i) sent += std::to_string(i) + ",";
  // Needs its own thread: a terminal buffers far less than 300000 bytes, so writing it all before
  // reading would stall.
  std::thread writer([&] {
    for (std::size_t at = 0; at < sent.size();) {
      auto r = (*a)->write(std::span<const char>(sent.data() + at, sent.size() - at));
      if (r) {
        // A write may take only part of the span, so the next one starts after the accepted bytes.
        // A time-out just means the buffer is full and is tried again; other errors end the
        // thread, and the size check then fails.
        at += *r;
      } else if (r.error() != std::errc::timed_out) {
        return;
      }
    }
  });
  std::string got;
  std::vector<char> buf(16384);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    auto r = (*b)->read(buf);
    if (r) got.append(buf.data(), *r);
  }
  // Must come before the ASSERT, which returns from the test on failure; destroying a thread that
  // was not joined ends the program.
  writer.join();
  ASSERT_EQ(got.size(), sent.size());
  // Compared as a plain condition so that a failure does not print both long texts.
  EXPECT_TRUE(got == sent);
}

TEST(SerialLink, LineSettingsReachTheDevice) {
  SocatPair pair;
  auto link = orv_serial::link::open(pair.a().string(), {115200, Parity::Even, 7, FlowControl::RtsCts, 2});
  ASSERT_TRUE(link);
  auto termios_of = [&] {
    termios2 t{};
    // A second descriptor reads the settings back from the kernel instead of trusting the link's
    // own view. O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
    int fd = ::open(pair.a().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // EXPECT is used because ASSERT cannot stand in a lambda that returns a value.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ioctl(fd, TCGETS2, &t), 0);
    ::close(fd);
    return t;
  };
  auto t = termios_of();
  // A pseudo-terminal keeps 8 data bits without parity whatever it is
  // asked; the rest is stored as given.
  EXPECT_EQ(t.c_ospeed, 115200u);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
  EXPECT_FALSE(t.c_oflag & OPOST);

  // A rate no standard constant names, and XON/XOFF.
  ASSERT_TRUE((*link)->reconfigure({250000, Parity::None, 8, FlowControl::XonXoff, 1}));
  t = termios_of();
  EXPECT_EQ(t.c_ospeed, 250000u);
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  // Compared with the full mask, since a bare AND would be true with just one of the two set.
  EXPECT_TRUE((t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF));
}

TEST(SerialLink, OpenFailuresAreClassified) {
  SocatPair pair;
  auto fifo = pair.dir() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto file = pair.dir() / "file";
  test_support::write_file(file, "keep");

  struct Case {
    std::string path;
    const char* code;
  };
  for (const auto& c : {Case{"/dev/null", "notSerial"}, Case{fifo.string(), "notSerial"},
                        Case{file.string(), "notSerial"}, Case{(pair.dir() / "none").string(), "notFound"}}) {
    auto r = orv_serial::link::open(c.path, {});
    ASSERT_FALSE(r) << c.path;
    // Comparing the whole object also shows that there is no further key, such as a group.
    EXPECT_EQ(r.error().to_json(), orv_core::Json::parse(R"({"code": ")" + std::string(c.code) +
                                                         R"(", "message": ")" + r.error().display() + "\"}"));
  }
  EXPECT_EQ(test_support::read_file(file), "keep") << "a file named as a port is never written";
  auto missing = orv_serial::link::open("/dev/ttyNOPE9", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Port not found: /dev/ttyNOPE9");
  auto dev_null = orv_serial::link::open("/dev/null", {});
  EXPECT_EQ(dev_null.error().display(), "Not a serial port: /dev/null");
}

TEST(SerialLink, BusyWhenHeldExclusively) {
  // Root may open a terminal even while it is held exclusively, so the second opener has to be
  // another user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the second opener as another user";
  SocatPair pair;
  // The device itself: "nobody" cannot enter the scratch folder of the links.
  const auto dev = device_of(pair.a());
  // Everybody may open it by mode, which leaves the exclusive hold as the only reason for a
  // refusal.
  ASSERT_EQ(::chmod(dev.c_str(), 0666), 0);
  {
    // The inner block closes the link at its end, before the probe runs a second time.
    auto held = orv_serial::link::open(dev, {});
    ASSERT_TRUE(held);
    auto got = orv_core::Json::parse(open_as_nobody(dev));
    EXPECT_EQ(got["code"], "busy");
    EXPECT_EQ(got["message"], "Another program is using this port: " + dev);
    EXPECT_EQ(got.size(), 2u);
  }
  EXPECT_EQ(open_as_nobody(dev), "ok") << "closing the last handle frees the port";
}

TEST(SerialLink, PermissionNamesTheDeviceGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare the device";
  SocatPair pair;
  const auto dev = device_of(pair.a());
  ASSERT_EQ(::chown(dev.c_str(), 0, 20), 0);  // dialout
  // "nobody" is neither the owner nor in the group and has no rights left. The name expected below
  // comes from the system's group list, which must call group 20 dialout.
  ASSERT_EQ(::chmod(dev.c_str(), 0660), 0);
  auto got = orv_core::Json::parse(open_as_nobody(dev));
  // Comparing the dumped text fixes the order of the keys too.
  EXPECT_EQ(got.dump(), orv_core::Json({{"code", "permission"},
                                        {"message", "This user has no permission to use the serial port: " + dev},
                                        {"group", "dialout"}})
                            .dump());
}

TEST(SerialLink, PtyHasNoModemLinesButBreaks) {
  SocatPair pair;
  auto link = orv_serial::link::open(pair.a().string(), {});
  ASSERT_TRUE(link);
  // A false result is an error: a pseudo-terminal has no modem lines to set, yet it accepts a
  // break.
  EXPECT_FALSE((*link)->set_dtr(true));
  EXPECT_FALSE((*link)->set_rts(false));
  EXPECT_TRUE((*link)->send_break(10ms));
}

TEST(SerialLink, ErrorKindsAndJson) {
  // Builds an error from an errno value, as a failed system call would leave it.
  auto io = [](int e) { return std::error_code(e, std::system_category()); };
  struct Case {
    int err;
    const char* code;
  };
  for (auto c : {Case{ENOENT, "notFound"}, Case{ENXIO, "notFound"}, Case{ENODEV, "notFound"},
                 Case{EACCES, "permission"}, Case{EPERM, "permission"}, Case{EBUSY, "busy"},
                 Case{ENOTTY, "notSerial"}, Case{EINVAL, "settings"}, Case{EIO, "io"}}) {
    EXPECT_EQ(SerialError::from_open("COM9", io(c.err)).code(), c.code) << c.err;
  }
  auto settings = SerialError::from_open("COM3", io(EINVAL));
  EXPECT_EQ(settings.display(),
            "This port does not accept the communication settings: COM3: " + orv_i18n::param_text(io(EINVAL)));
  // The same EIO stays an I/O error while configuring, and its text leaves out the context.
  // EOPNOTSUPP there counts as refused settings.
  auto dev_fault = SerialError::from_configure("Baud rate and format", io(EIO));
  EXPECT_EQ(dev_fault.code(), "io");
  EXPECT_EQ(dev_fault.display(), orv_i18n::param_text(io(EIO)));
  EXPECT_EQ(SerialError::from_configure("ctx", io(EOPNOTSUPP)).code(), "settings");
  auto busy = SerialError::from_open("COM9", io(EBUSY)).to_json();
  EXPECT_EQ(busy.dump(), R"({"code":"busy","message":"Another program is using this port: COM9"})");
  auto perm = SerialError::from_open("/dev/ttyS0", io(EACCES), "dialout").to_json();
  EXPECT_EQ(perm.dump(),
            R"({"code":"permission","message":"This user has no permission to use the serial port: /dev/ttyS0","group":"dialout"})");
}

TEST(SerialLink, WindowsPathRule) {
  struct Case {
    const char* name;
    const char* path;
  };
  for (auto c : {Case{"COM3", "COM3"}, Case{"COM10", "\\\\.\\COM10"}, Case{"com255", "\\\\.\\com255"},
                 Case{"\\\\.\\COM4", "\\\\.\\COM4"}, Case{"COM", "COM"}, Case{"COMX", "COMX"},
                 Case{"COM09", "COM09"}, Case{"Com+12", "\\\\.\\Com+12"}, Case{"COM99999999999", "COM99999999999"}}) {
    EXPECT_EQ(os_port_path(c.name, Platform::Windows), c.path) << c.name;
  }
  // On other platforms the name stays as it is, whatever it looks like.
  EXPECT_EQ(os_port_path("COM12", Platform::Linux), "COM12");
  EXPECT_EQ(os_port_path("/dev/ttyUSB0"), "/dev/ttyUSB0");
}

}  // namespace
