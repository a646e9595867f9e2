/*
 * Checks how a configured serial target is matched against a list of ports, how port names are
 * ordered, and how Windows device ids and allowed entries are read. Small builders make the
 * PortInfo and Target values by hand, so the matching tests need no hardware. The listing test
 * does ask the real system, and the alias test builds its links in a scratch directory. No state
 * is shared between the tests.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "orv_serial/allowed.hpp"
#include "orv_serial/ports.hpp"
#include "orv_serial/reconnect.hpp"
#include "test_support/scratch.hpp"

namespace {

using orv_serial::config::DeviceMatch;
using orv_serial::ports::PortInfo;
using orv_serial::ports::PortKind;
using orv_serial::ports::UsbInfo;
using orv_serial::reconnect::resolve;
using orv_serial::reconnect::Target;

PortInfo usb(const char* path, std::uint16_t vid, std::uint16_t pid, std::optional<std::string> serial = {}) {
  PortInfo p;
  p.name = path;
  p.path = path;
  // Filled by position, with the serial number ahead of vid and pid. Both ids are 16-bit numbers,
  // so swapping them here would still compile and only show up as failed matches.
  p.usb = UsbInfo{{}, {}, std::move(serial), vid, pid};
  p.kind = PortKind::Usb;
  return p;
}

// Leaves usb unset, so such a port can be found by its path but not by an identity.
PortInfo plain(const char* path) {
  PortInfo p;
  p.name = path;
  p.path = path;
  return p;
}

// An identity field passed as {} is not asked for; with all three left out, the path alone
// decides.
Target target(const char* path, std::optional<std::uint16_t> vid, std::optional<std::uint16_t> pid,
              std::optional<std::string> serial = {}) {
  return Target{path, DeviceMatch{std::move(serial), vid, pid}};
}

TEST(SerialPorts, ResolveByIdentityThenPath) {
  std::vector<PortInfo> two{usb("COM3", 0x0403, 0x6001, "A1"), usb("COM5", 0x0403, 0x6001, "B2")};
  // Both ports share vid and pid, so the serial number decides: B2 sits at COM5, and that beats
  // the configured COM3 although COM3 is listed.
  EXPECT_EQ(resolve(two, target("COM3", 0x0403, 0x6001, "B2")), "COM5");

  std::vector<PortInfo> same{usb("COM3", 0x0403, 0x6001), usb("COM4", 0x0403, 0x6001)};
  EXPECT_EQ(resolve(same, target("COM3", 0x0403, 0x6001)), "COM3") << "the configured path wins";
  std::vector<PortInfo> later{usb("COM4", 0x0403, 0x6001), usb("COM6", 0x0403, 0x6001)};
  EXPECT_EQ(resolve(later, target("COM3", 0x0403, 0x6001)), "COM4") << "else the first in list order";

  std::vector<PortInfo> other{plain("COM3"), usb("COM4", 0x0403, 0x6001, "A1")};
  EXPECT_EQ(resolve(other, target("COM3", {}, {}, "B2")), std::nullopt)
      << "a known serial number is never replaced by whatever sits at the old path";
  EXPECT_EQ(resolve(other, target("COM3", 0x2341, {})), "COM3") << "a vid alone falls back to the path";
  EXPECT_EQ(resolve(std::vector{plain("COM3")}, target("COM3", {}, {}, "")), std::nullopt)
      << "a port without USB data never matches an identity";

  EXPECT_EQ(resolve(other, target("COM9", {}, {})), std::nullopt);
  EXPECT_EQ(resolve(other, target("com3", {}, {})), std::nullopt) << "letter case counts";
}

TEST(SerialPorts, StableAlternativePathIsKept) {
  auto port = usb("/dev/ttyUSB1", 0x0403, 0x6001, "A1");
  port.by_id = {"/dev/serial/by-id/usb-FTDI_A1-if00-port0"};
  std::vector<PortInfo> list{port};
  // The answer is the by-id path as it was configured, not the port's own /dev/ttyUSB1, so a
  // stable name stays in use after it has been resolved.
  EXPECT_EQ(resolve(list, target("/dev/serial/by-id/usb-FTDI_A1-if00-port0", {}, {})),
            "/dev/serial/by-id/usb-FTDI_A1-if00-port0");
  // The device has moved from ttyUSB0 to ttyUSB1; vid and serial number are enough to find it with
  // the pid left open.
  EXPECT_EQ(resolve(list, target("/dev/ttyUSB0", 0x0403, {}, "A1")), "/dev/ttyUSB1");
  EXPECT_TRUE(orv_serial::reconnect::is_listed(list, "/dev/serial/by-id/usb-FTDI_A1-if00-port0"));
  EXPECT_FALSE(orv_serial::reconnect::is_listed(list, "/dev/ttyUSB0"));
  // A listed path that is not UTF-8 compares by its replaced text form.
  PortInfo odd = plain("x");
  odd.path = std::filesystem::path(std::string("/dev/tty\xff"));
  // The three bytes are U+FFFD in UTF-8, the replacement character that takes the place of the
  // lone 0xFF.
  EXPECT_TRUE(orv_serial::reconnect::same_path("/dev/tty\xEF\xBF\xBD", odd.path));
}

TEST(SerialPorts, NaturalOrderAndSystemList) {
  std::vector<std::string> names{"ttyUSB10", "ttyS10", "ttyS2", "ttyACM0", "ttyUSB9", "ttyS02x"};
  // Digit runs compare by value, so ttyUSB9 goes before ttyUSB10, and ttyS02x, whose number is 2,
  // lands between ttyS2 and ttyS10.
  std::sort(names.begin(), names.end(), orv_serial::ports::natural_less);
  EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS2", "ttyS02x", "ttyS10", "ttyUSB9", "ttyUSB10"}));
  // No serial hardware is an empty list, not an error.
  auto listed = orv_serial::ports::list_ports();
  ASSERT_TRUE(listed) << listed.error().message();
  // What is plugged in differs from machine to machine, so just the order is checked; an empty
  // list counts as sorted.
  EXPECT_TRUE(std::is_sorted(listed->begin(), listed->end(), [](const PortInfo& a, const PortInfo& b) {
    return orv_serial::ports::natural_less(a.name, b.name);
  }));
}

TEST(SerialPorts, WindowsDeviceIds) {
  using namespace orv_serial::winlist;
  auto id = parse_usb("USB\\VID_0403&PID_6001&REV_0600");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->vid, 0x0403);
  EXPECT_EQ(id->pid, 0x6001);
  auto lower = parse_usb("usb\\vid_2341&pid_0043");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->vid, 0x2341);
  EXPECT_EQ(lower->pid, 0x0043);
  // Refused although both ids are present, because the text doesn't start with the USB enumerator.
  // The next two fail on a digit that isn't hexadecimal and on a missing PID.
  EXPECT_FALSE(parse_usb("FTDIBUS\\COMPORT&VID_0403&PID_6001"));
  EXPECT_FALSE(parse_usb("USB\\VID_04G3&PID_6001"));
  EXPECT_FALSE(parse_usb("USB\\VID_0403"));
  EXPECT_EQ(serial_from_instance("USB\\VID_0403&PID_6001\\A600XYZ"), "A600XYZ");
  // An instance part with ampersands like this one is generated by Windows, so it must not be
  // taken for the device's own serial number.
  EXPECT_EQ(serial_from_instance("USB\\VID_0403&PID_6001\\6&2A4B3C&0&1"), std::nullopt);
  EXPECT_FALSE(is_com_name("LPT1"));
  EXPECT_FALSE(is_com_name("XCOM1"));
  EXPECT_FALSE(is_com_name("CO"));
  EXPECT_TRUE(is_com_name("COM1"));
  std::vector<std::string> names{"COM10", "COMX", "COM3", "COM1"};
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return sort_key(a) < sort_key(b); });
  // Keys compare as numbers, so COM10 follows COM3, and a name without a number goes last.
  EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM3", "COM10", "COMX"}));
  EXPECT_EQ(sort_key("COMCOM+7"), 7u);
}

}  // namespace

namespace {

TEST(SerialPorts, AllowedEntryNamesTheDeviceThroughAliases) {
  using orv_serial::allowed::names_port;
  test_support::ScratchDir dir("orv-serial");
  auto dev = dir / "ttyUSB0";
  test_support::write_file(dev, "");
  std::filesystem::create_symlink(dev, dir / "by-id-link");
  // A link to a link: by-path-link leads to by-id-link and then to ttyUSB0, so the comparison has
  // to follow the whole chain. Below, "other" is never created, and a path that doesn't exist
  // simply doesn't match.
  std::filesystem::create_symlink(dir / "by-id-link", dir / "by-path-link");
  EXPECT_TRUE(names_port("COM3", "COM3"));
  EXPECT_TRUE(names_port("COM3", "\\\\.\\COM3"));
  EXPECT_FALSE(names_port("COM3", "COM4"));
  EXPECT_TRUE(names_port(dev.string(), (dir / "by-path-link").string()));
  EXPECT_TRUE(names_port((dir / "by-id-link").string(), dev.string()));
  EXPECT_FALSE(names_port((dir / "by-id-link").string(), (dir / "other").string()));
  EXPECT_FALSE(names_port("", ""));
}

}  // namespace
