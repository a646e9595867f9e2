/*
 * Builds the regular expressions for device commands that stand alone on a line. Both device
 * patterns place the optional tails made by prefix_pattern among fixed words, and (?m) lets ^ and
 * $ match at any line of a longer text.
 */
#include "device_commands.hpp"

namespace orv_guard::builtin::detail {

std::string prefix_pattern(std::string_view word, std::size_t shortest) {
  // The groups nest, so letters can be left off only from the end: "write" with 2 gives
  // "wr(i(t(e)?)?)?", which matches "wri" but not "wrt".
  std::string out(word.substr(0, shortest));
  for (std::size_t k = shortest; k < word.size(); ++k) {
    out += '(';
    out += word[k];
  }
  for (std::size_t k = shortest; k < word.size(); ++k) out += ")?";
  return out;
}

std::string device_erase_pattern() {
  // The shortest prefixes no other command of the device's exec mode shares.
  return "(?m)^\\s*(" + prefix_pattern("write", 2) + "\\s+" + prefix_pattern("erase", 2) + "|" +
         prefix_pattern("erase", 3) + "\\s+(" + prefix_pattern("startup-config", 5) +
         "|nvram\\x3a?|flash\\x3a?)|format\\s+(flash|bootflash)\\x3a?|delete\\s+/force\\s+/recursive|"
         "request\\s+system\\s+zeroize|factory-reset)\\s*$";
}

std::string device_reload_pattern() {
  return "(?m)^\\s*" + prefix_pattern("reload", 4) +
         "(\\s+(in\\s+\\d+(\\x3a\\d+)?|at\\s+\\d+\\x3a\\d+(\\s+\\w+){0,2}|now|force))*\\s*$";
}

}  // namespace orv_guard::builtin::detail
