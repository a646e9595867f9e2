/*
 * Builds the list of serial ports from libserialport and adds what the system knows about each:
 * by-id links, driver name and USB identity. list_ports drives the helpers above it and returns
 * the entries ordered by natural_less. The winlist half works on text alone, taking USB ids,
 * serial numbers and sort numbers out of Windows-style device strings, and touches no device.
 */
#include "orv_serial/ports.hpp"

#include <libserialport.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

namespace orv_serial::ports {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> text_of(const char* s) {
  if (s == nullptr) return std::nullopt;
  return std::string(s);
}

// The /dev/serial/by-id links that lead to `path`, in name order.
std::vector<fs::path> by_id_links(const fs::path& path, const fs::path& by_id_dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  auto target = fs::canonical(path, ec);
  if (ec) return out;
  for (fs::directory_iterator it(by_id_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code keeps one dangling link from ending the walk, since the loop stops as
    // soon as ec is set. A missing directory sets ec at construction and gives an empty result.
    std::error_code ec2;
    if (fs::canonical(it->path(), ec2) == target && !ec2) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The driver's name is the last component of the symlink's target, so a target ending in
// "drivers/abc" gives "abc". A port without such a link has no driver name.
std::optional<std::string> driver_of(const std::string& base) {
  std::error_code ec;
  auto link = fs::read_symlink(fs::path("/sys/class/tty") / base / "device" / "driver", ec);
  if (ec || link.filename().empty()) return std::nullopt;
  return link.filename().string();
}

// Frees the whole array with its ports, so strings obtained from a port must be copied before the
// list goes out of scope.
struct ListDeleter {
  void operator()(sp_port** list) const { sp_free_port_list(list); }
};

}  // namespace

std::string_view kind_text(PortKind kind) {
  switch (kind) {
    case PortKind::Usb: return "usb";
    case PortKind::Builtin: return "builtin";
    case PortKind::Other: break;
  }
  return "other";
}

// Orders names with digit runs compared as numbers, so "ttyUSB2" comes before "ttyUSB10". Leading
// zeros are skipped, which makes "a01" and "a1" equivalent: neither is less than the other.
bool natural_less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t i2 = i, j2 = j;
      while (i2 < a.size() && a[i2] == '0') ++i2;
      while (j2 < b.size() && b[j2] == '0') ++j2;
      std::size_t ie = i2, je = j2;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      // Without leading zeros the longer run is the larger number, and runs of equal length
      // compare correctly as text. No conversion takes place, so a run of digits of any length
      // cannot overflow.
      if (ie - i2 != je - j2) return ie - i2 < je - j2;
      if (auto c = a.substr(i2, ie - i2).compare(b.substr(j2, je - j2)); c != 0) return c < 0;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

std::expected<std::vector<PortInfo>, std::error_code> list_ports() {
  sp_port** raw = nullptr;
  if (sp_list_ports(&raw) != SP_OK) {
    int code = sp_last_error_code();
    // An error code of 0 would read as success, so EIO stands in when the library reports a
    // failure without a system code.
    return std::unexpected(std::error_code(code != 0 ? code : EIO, std::system_category()));
  }
  std::unique_ptr<sp_port*, ListDeleter> list(raw);
  std::vector<PortInfo> out;
  for (sp_port** p = raw; *p != nullptr; ++p) {
    const char* name = sp_get_port_name(*p);
    if (name == nullptr) continue;
    PortInfo info;
    info.path = name;
    info.name = info.path.filename().string();
    info.by_id = by_id_links(info.path, "/dev/serial/by-id");
    info.driver = driver_of(info.name);
    auto transport = sp_get_port_transport(*p);
    int vid = 0, pid = 0;
    // When the ids cannot be read the port is still listed, but without USB details, so
    // reconnect's device matching passes over it.
    if (transport == SP_TRANSPORT_USB && sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
      UsbInfo usb;
      usb.manufacturer = text_of(sp_get_port_usb_manufacturer(*p));
      usb.product = text_of(sp_get_port_usb_product(*p));
      usb.serial_number = text_of(sp_get_port_usb_serial(*p));
      usb.vid = static_cast<std::uint16_t>(vid);
      usb.pid = static_cast<std::uint16_t>(pid);
      info.usb = std::move(usb);
      info.kind = PortKind::Usb;
    } else if (transport == SP_TRANSPORT_BLUETOOTH) {
      info.kind = PortKind::Other;
    }
    out.push_back(std::move(info));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const PortInfo& a, const PortInfo& b) { return natural_less(a.name, b.name); });
  return out;
}

}  // namespace orv_serial::ports

namespace orv_serial::winlist {
namespace {

// Reads exactly four hex digits and ignores what follows. from_chars stops at the first other
// character, so the check on end turns down "12G4".
std::optional<std::uint16_t> hex4(std::string_view s) {
  if (s.size() < 4) return std::nullopt;
  std::uint16_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + 4, v, 16);
  if (ec != std::errc() || end != s.data() + 4) return std::nullopt;
  return v;
}

}  // namespace

// Letter case is ignored by working on an upper-case copy. For "usb\vid_1234&pid_5678" the prefix
// takes 8 characters, hex4 reads 0x1234 there, and 0x5678 is read right after "PID_".
std::optional<UsbId> parse_usb(std::string_view hardware_id) {
  std::string up(hardware_id);
  for (char& c : up) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string_view s = up;
  if (!s.starts_with("USB\\VID_") || s.size() < 12) return std::nullopt;
  auto vid = hex4(s.substr(8));
  auto at = s.find("PID_", 4);
  if (!vid || at == std::string_view::npos) return std::nullopt;
  auto pid = hex4(s.substr(at + 4));
  if (!pid) return std::nullopt;
  return UsbId{*vid, *pid};
}

std::optional<std::string> serial_from_instance(std::string_view instance_id) {
  auto slash = instance_id.rfind('\\');
  auto last = slash == std::string_view::npos ? instance_id : instance_id.substr(slash + 1);
  // Windows puts "&" into instance ids it generates for devices that report no serial number, so
  // such a segment is not a serial. "USB\VID_1234&PID_5678\AB12" gives "AB12".
  if (last.empty() || last.find('&') != std::string_view::npos) return std::nullopt;
  return std::string(last);
}

bool is_com_name(std::string_view name) { return name.size() > 2 && name.starts_with("COM"); }

// "COM12" gives 12. Text that is not wholly a number, or one too large for 32 bits, gives
// UINT32_MAX and so sorts last in ascending order.
std::uint32_t sort_key(std::string_view name) {
  while (name.starts_with("COM")) name.remove_prefix(3);
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
  if (name.empty() || ec != std::errc() || end != name.data() + name.size()) return UINT32_MAX;
  return v;
}

}  // namespace orv_serial::winlist
