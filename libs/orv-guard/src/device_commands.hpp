// The patterns of the network device rules. A device's command line takes
// any prefix of a word that no other command shares ("wr er" is "write
// erase"), and the reload forms of the device systems ("reload in 5",
// "reload at 02:00", "reload now", "reload force").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv_guard::builtin::detail {

// A pattern matching `word` or a prefix of it at least `shortest` bytes long.
std::string prefix_pattern(std::string_view word, std::size_t shortest);

// net-device.erase's pattern: a line holding only a command that erases the
// device's configuration or storage.
std::string device_erase_pattern();

// net-device.reload's pattern: a line holding only a reload, at once or
// scheduled.
std::string device_reload_pattern();

}  // namespace orv_guard::builtin::detail
